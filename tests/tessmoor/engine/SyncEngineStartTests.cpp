#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/DefaultSyncEngine.h"
#include "tessmoor/engine/InMemoryCloud.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tessmoor/testing/SyncEngineParent.h"
#include "tests/tessmoor/engine/SchemaFixture.h"

using enginetest::textKeyedTable;
using enginetest::userDatabaseWithSchema;
using tessmoor::MockCloudContainer;
using tessmoor::MockCloudDatabase;
using tessmoor::MockSyncEngine;
using tessmoor::SyncEngine;

namespace {

const char* const kSchema = R"(CREATE TABLE "parents" ("id" TEXT PRIMARY KEY, "title" TEXT);)";

std::shared_ptr<MockCloudContainer> mockContainerOf(const SyncEngine& engine) {
    return std::dynamic_pointer_cast<MockCloudContainer>(engine.container());
}

std::shared_ptr<MockSyncEngine> privateMock(const SyncEngine& engine) {
    return std::dynamic_pointer_cast<MockSyncEngine>(engine.syncEngines().privateEngine);
}

bool storesZone(const MockCloudDatabase& database, const ck::RecordZoneID& zoneID) {
    return database.withState([&](const MockCloudDatabase::State& state) {
        return state.storage.find(zoneID);
    }) != nullptr;
}

// An engine on a pooled user database with one synchronized table, stopped.
class SyncEngineStart : public ::testing::Test {
protected:
    std::shared_ptr<db::DatabasePool> database = userDatabaseWithSchema(kSchema);
    std::shared_ptr<SyncEngine> engine = SyncEngine::make(
        SyncEngine::Options{.database = database, .tables = {textKeyedTable<1>("parents")}});
    foundation::IssueCollector issues;

    void SetUp() override { ASSERT_FALSE(engine->isRunning()); }

    template <class Body>
    void collectingIssues(Body&& body) {
        foundation::withDependencies(
            [&](foundation::DependencyValues& v) {
                v.set<foundation::IssueSinkKey>(issues.sink());
            },
            std::forward<Body>(body));
    }
};

TEST_F(SyncEngineStart, StartingARunningEngineChangesNothing) {
    const auto first = engine->start();
    first->wait();
    const auto pair = engine->syncEngines();
    const auto again = engine->start();
    again->wait();
    EXPECT_NE(again, first);
    EXPECT_EQ(engine->startTask(), first);
    EXPECT_FALSE(first->isCancelled());
    EXPECT_EQ(engine->syncEngines().privateEngine, pair.privateEngine);
    EXPECT_EQ(engine->syncEngines().sharedEngine, pair.sharedEngine);
    // The account was asked once: the zone save is queued once, by the first start.
    EXPECT_EQ(privateMock(*engine)->mockState()->pendingDatabaseChanges(),
              std::vector{ck::PendingDatabaseChange::saveZone(engine->defaultZone())});
}

TEST_F(SyncEngineStart, StartAfterStopMakesANewPairAndCancelsTheOldTask) {
    const auto first = engine->start();
    first->wait();
    const auto oldPair = engine->syncEngines();
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->startTask(), first);

    const auto second = engine->start();
    second->wait();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(first->isCancelled());
    EXPECT_EQ(engine->startTask(), second);
    EXPECT_NE(engine->syncEngines().privateEngine, oldPair.privateEngine);
    EXPECT_NE(engine->syncEngines().sharedEngine, oldPair.sharedEngine);
}

TEST_F(SyncEngineStart, AvailableAccountQueuesTheDefaultZoneOnThePrivateEngineOnly) {
    struct Case {
        ck::AccountStatus status;
        bool queued;
    };
    const Case cases[] = {
        {ck::AccountStatus::available, true},
        {ck::AccountStatus::couldNotDetermine, false},
        {ck::AccountStatus::restricted, false},
        {ck::AccountStatus::noAccount, false},
        {ck::AccountStatus::temporarilyUnavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        engine->stop();
        mockContainerOf(*engine)->setAccountStatus(c.status);
        collectingIssues([&] { engine->startAndWait(); });
        const auto pair = engine->syncEngines();
        const auto expected =
            c.queued ? std::vector{ck::PendingDatabaseChange::saveZone(engine->defaultZone())}
                     : std::vector<ck::PendingDatabaseChange>{};
        EXPECT_EQ(pair.privateEngine->state()->pendingDatabaseChanges(), expected);
        EXPECT_TRUE(pair.sharedEngine->state()->pendingDatabaseChanges().empty());
    }
    EXPECT_TRUE(issues.messages().empty());
}

TEST_F(SyncEngineStart, StartThenSendStoresTheDefaultZone) {
    engine->startAndWait();
    const auto container = mockContainerOf(*engine);
    EXPECT_FALSE(storesZone(*container->privateMockDatabase(), engine->defaultZoneID()));
    privateMock(*engine)->sendChanges({});
    EXPECT_TRUE(storesZone(*container->privateMockDatabase(), engine->defaultZoneID()));
    EXPECT_FALSE(storesZone(*container->sharedMockDatabase(), engine->defaultZoneID()));
    EXPECT_TRUE(privateMock(*engine)->mockState()->pendingDatabaseChanges().empty());
}

// A failed start leaves the engine as it was: stopped, with the task of the start before.
TEST_F(SyncEngineStart, FailedStartLeavesTheEngineStopped) {
    const auto first = engine->start();
    first->wait();
    engine->stop();
    // A stored record type that cannot be read fails the start's first read.
    engine->metadatabase()->write([](db::Database& db) {
        db.execute(R"(INSERT INTO "tessmoor_icloud_recordTypes" ("tableName", "schema", "tableInfo")
                      VALUES ('parents', 'CREATE TABLE "parents" ("id")', 'not json'))");
    });
    EXPECT_ANY_THROW(engine->start());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->startTask(), first);
}

TEST_F(SyncEngineStart, FailedConstructionStartLeavesTheTablesWritable) {
    // A cloud whose engines cannot be made fails every start.
    const auto cloud = foundation::dependency<tessmoor::InMemoryCloudKey>();
    ASSERT_TRUE(cloud);
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) {
            v.set<tessmoor::InMemoryCloudKey>(
                tessmoor::InMemoryCloud{.makeContainer = cloud->makeContainer});
        },
        [&] {
            const auto other = userDatabaseWithSchema(kSchema, "other.sqlite");
            EXPECT_THROW(
                SyncEngine::make(SyncEngine::Options{.database = other,
                                                     .tables = {textKeyedTable<1>("parents")},
                                                     .startImmediately = true}),
                tessmoor::NoInMemoryCloud);
            EXPECT_NO_THROW(other->write([](db::Database& db) {
                db.execute(R"(INSERT INTO "parents" ("id") VALUES ('after'))");
            }));
        });
}

TEST_F(SyncEngineStart, StartImmediatelyDecidesWhetherConstructionStarts) {
    struct Case {
        std::optional<bool> startImmediately;
        bool running;
    };
    const Case cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
    int index = 0;
    for (const auto& c : cases) {
        const auto made = SyncEngine::make(SyncEngine::Options{
            .database = userDatabaseWithSchema(kSchema, "case" + std::to_string(index++)),
            .tables = {textKeyedTable<1>("parents")},
            .startImmediately = c.startImmediately});
        EXPECT_EQ(made->isRunning(), c.running);
        if (const auto task = made->startTask()) task->wait();
    }
}

// The container of an engine made by hand, whose account answers come from the test.
class ScriptedContainer final : public tessmoor::CloudContainer {
public:
    explicit ScriptedContainer(std::shared_ptr<MockCloudContainer> cloud)
        : cloud_(std::move(cloud)) {}

    // The next account request blocks until `release` is given a status or an error.
    std::promise<ck::AccountStatus>& holdNextAnswer() {
        std::lock_guard lock(mutex_);
        held_.emplace_back();
        return held_.back();
    }
    std::future<void> entered() { return entered_.get_future(); }

    ck::AccountStatus accountStatus() override {
        std::future<ck::AccountStatus> answer;
        {
            std::lock_guard lock(mutex_);
            if (next_ >= held_.size()) return ck::AccountStatus::available;
            answer = held_[next_++].get_future();
            if (!signalled_) {
                signalled_ = true;
                entered_.set_value();
            }
        }
        return answer.get();
    }
    std::optional<std::string> containerIdentifier() const override {
        return cloud_->containerIdentifier();
    }
    std::shared_ptr<tessmoor::CloudDatabase> privateCloudDatabase() const override {
        return cloud_->privateCloudDatabase();
    }
    std::shared_ptr<tessmoor::CloudDatabase> sharedCloudDatabase() const override {
        return cloud_->sharedCloudDatabase();
    }
    std::shared_ptr<ck::Share> accept(const tessmoor::ShareMetadata& metadata) override {
        return cloud_->accept(metadata);
    }
    std::shared_ptr<tessmoor::CloudContainer> createContainer(
        const std::string& identifier) const override {
        return cloud_->createContainer(identifier);
    }
    tessmoor::ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share,
                                          bool shouldFetchRootRecord) override {
        return cloud_->shareMetadata(share, shouldFetchRootRecord);
    }

private:
    const std::shared_ptr<MockCloudContainer> cloud_;
    std::mutex mutex_;
    std::deque<std::promise<ck::AccountStatus>> held_;
    std::size_t next_ = 0;
    bool signalled_ = false;
    std::promise<void> entered_;
};

class ScriptedStart : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedContainer> container =
        std::make_shared<ScriptedContainer>(MockCloudContainer::make(
            ck::AccountStatus::available, std::nullopt,
            std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
            std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase)));
    std::shared_ptr<SyncEngine> engine = SyncEngine::make(
        SyncEngine::Setup{.container = container,
                          .defaultSyncEngines =
                              [container = container](db::DatabaseWriter&, SyncEngine& engine) {
                                  return tessmoor::makeMockSyncEngines(container, engine);
                              },
                          .database = userDatabaseWithSchema(kSchema)});
    foundation::IssueCollector issues;
    foundation::DependencyValues values = [this] {
        auto v = foundation::currentDependencies();
        v.set<foundation::IssueSinkKey>(issues.sink());
        return v;
    }();
};

TEST_F(ScriptedStart, AnAccountErrorIsReportedOnceAndQueuesNothing) {
    foundation::DependencyScope scope(values);
    container->holdNextAnswer().set_exception(
        std::make_exception_ptr(ck::CKError(ck::CKErrorCode::networkUnavailable)));
    engine->startAndWait();
    const auto reported = issues.issues();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message, "Tessmoor CloudKit Failure");
    EXPECT_TRUE(reported[0].error);
    EXPECT_TRUE(engine->syncEngines().privateEngine->state()->pendingDatabaseChanges().empty());
}

TEST_F(ScriptedStart, ACancelledStartReportsNothingAndTheNextStartRunsAfterIt) {
    foundation::DependencyScope scope(values);
    auto& first = container->holdNextAnswer();
    auto entered = container->entered();
    const auto firstTask = engine->start();
    entered.wait();
    engine->stop();
    const auto secondTask = engine->start();
    EXPECT_TRUE(firstTask->isCancelled());
    // The cancelled request fails; the task ends without a word.
    first.set_exception(std::make_exception_ptr(ck::CKError(ck::CKErrorCode::networkFailure)));
    secondTask->wait();
    EXPECT_TRUE(firstTask->isFinished());
    EXPECT_TRUE(issues.messages().empty());
    EXPECT_EQ(engine->syncEngines().privateEngine->state()->pendingDatabaseChanges(),
              std::vector{ck::PendingDatabaseChange::saveZone(engine->defaultZone())});
}

TEST(DefaultSyncEnginePreview, EachPreviewValueIsARunningEngineWithoutTables) {
    foundation::withDependencies(
        [](foundation::DependencyValues& v) { v.context = foundation::DependencyContext::preview; },
        [] {
            const auto engine = tessmoor::defaultSyncEngine();
            ASSERT_TRUE(engine);
            EXPECT_TRUE(engine->isRunning());
            EXPECT_TRUE(engine->tables().empty());
            EXPECT_EQ(engine->metadatabase()->path(),
                      "file:tessmoor_icloud?mode=memory&cache=shared");
            engine->startTask()->wait();
            EXPECT_NE(tessmoor::defaultSyncEngine(), engine);
        });
}

}  // namespace
