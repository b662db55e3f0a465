/*
 * Tests how a SyncEngine starts and stops, and how its fetch, send and synchronize passes reach
 * the private and shared engines of its pair. SyncEngineStart uses the default mock cloud and
 * checks the start task, the pair, the queued default-zone save and the reported issues.
 * ScriptedStart wraps a MockCloudContainer in ScriptedContainer, so a test decides when and how
 * each account-status request is answered. Passes goes further and has each start make two
 * RecordingEngines that write every pass into one shared Log. Most tests start the engine, wait
 * for its start task, and then inspect the engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
#include "platform/foundation/TaskHandle.h"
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

// The one schema behind every database made here; each engine synchronizes its "parents" table.
const char* const kSchema = R"(CREATE TABLE "parents" ("id" TEXT PRIMARY KEY, "title" TEXT);)";

// Tests that call this assume the engine's container is a MockCloudContainer; for any other type
// dynamic_pointer_cast yields null.
std::shared_ptr<MockCloudContainer> mockContainerOf(const SyncEngine& engine) {
    return std::dynamic_pointer_cast<MockCloudContainer>(engine.container());
}

// Reads the pair at call time, so after a restart it returns the private engine of the new pair.
std::shared_ptr<MockSyncEngine> privateMock(const SyncEngine& engine) {
    return std::dynamic_pointer_cast<MockSyncEngine>(engine.syncEngines().privateEngine);
}

// Looks the zone up while holding the mock database's state, and is true when find gives a
// non-null result.
bool storesZone(const MockCloudDatabase& database, const ck::RecordZoneID& zoneID) {
    return database.withState([&](const MockCloudDatabase::State& state) {
        return state.storage.find(zoneID);
    }) != nullptr;
}

// An engine on a pooled user database with one synchronized table, stopped.
class SyncEngineStart : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so the database exists before the engine's
    // Options take it; each test gets fresh ones.
    std::shared_ptr<db::DatabasePool> database = userDatabaseWithSchema(kSchema);
    std::shared_ptr<SyncEngine> engine = SyncEngine::make(
        SyncEngine::Options{.database = database, .tables = {textKeyedTable<1>("parents")}});
    foundation::IssueCollector issues;

    // The engine is made without startImmediately, and every test here relies on it starting out
    // stopped.
    void SetUp() override { ASSERT_FALSE(engine->isRunning()); }

    // Runs body with issue reports sent to `issues`; the override holds only while body runs.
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
    // Starting a running engine gives a new handle, but the engine keeps the first task, does not
    // cancel it and keeps the same pair.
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
    // stop leaves startTask pointing at the old task; only the next start cancels it and replaces
    // the pair.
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
    // Only an available account queues the zone save; each other status leaves both engines empty.
    const Case cases[] = {
        {ck::AccountStatus::available, true},
        {ck::AccountStatus::couldNotDetermine, false},
        {ck::AccountStatus::restricted, false},
        {ck::AccountStatus::noAccount, false},
        {ck::AccountStatus::temporarilyUnavailable, false},
    };
    // Each case stops the engine first, because start on a running engine changes nothing and so
    // would not see the new status.
    for (const auto& c : cases) {
        // Labels any failure with the integer value of the status under test.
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
    // None of the unavailable statuses is reported as an issue.
    EXPECT_TRUE(issues.messages().empty());
}

TEST_F(SyncEngineStart, ObserversOfIsRunningHearStartAndStop) {
    std::vector<bool> seen;
    // The token must stay alive for the observer to keep firing.
    const auto token = engine->observe(tessmoor::SyncEngineProperty::isRunning,
                                       [&] { seen.push_back(engine->isRunning()); });
    engine->startAndWait();
    engine->stop();
    engine->stop();
    // The second stop finds the engine already stopped, so it adds no entry.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(SyncEngineStart, StartThenSendStoresTheDefaultZone) {
    engine->startAndWait();
    const auto container = mockContainerOf(*engine);
    // Start only queues the zone; nothing is stored until a send runs.
    EXPECT_FALSE(storesZone(*container->privateMockDatabase(), engine->defaultZoneID()));
    privateMock(*engine)->sendChanges({});
    // Sending the private mock moves the queued zone into the private database's storage and
    // empties its pending list.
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
        db.execute(
            R"(INSERT OR REPLACE INTO "tessmoor_icloud_recordTypes" ("tableName", "schema", "tableInfo")
                      VALUES ('parents', 'CREATE TABLE "parents" ("id")', 'not json'))");
    });
    // The failure escapes start() itself instead of surfacing later through a task.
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
            // A separate file, so this engine shares no database with the fixture's engine.
            const auto other = userDatabaseWithSchema(kSchema, "other.sqlite");
            EXPECT_THROW(
                SyncEngine::make(SyncEngine::Options{.database = other,
                                                     .tables = {textKeyedTable<1>("parents")},
                                                     .startImmediately = true}),
                tessmoor::NoInMemoryCloud);
            // The insert succeeding shows the failed start left nothing on `other` that stops
            // writes to its tables.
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
    // A startImmediately left unset behaves like false.
    const Case cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
    int index = 0;
    for (const auto& c : cases) {
        const auto made = SyncEngine::make(SyncEngine::Options{
            .database = userDatabaseWithSchema(kSchema, "case" + std::to_string(index++)),
            .tables = {textKeyedTable<1>("parents")},
            .startImmediately = c.startImmediately});
        EXPECT_EQ(made->isRunning(), c.running);
        // Only the started case has a task; waiting lets it finish before the engine goes out of
        // scope.
        if (const auto task = made->startTask()) task->wait();
    }
}

// The container of an engine made by hand, whose account answers come from the test.
class ScriptedContainer final : public tessmoor::CloudContainer {
public:
    // Every method except accountStatus forwards to the wrapped mock.
    explicit ScriptedContainer(std::shared_ptr<MockCloudContainer> cloud)
        : cloud_(std::move(cloud)) {}

    // The next account request blocks until `release` is given a status or an error.
    std::promise<ck::AccountStatus>& holdNextAnswer() {
        std::lock_guard lock(mutex_);
        // A deque keeps references to existing elements valid when more are appended, so callers
        // can hold the returned promise while more are added.
        held_.emplace_back();
        return held_.back();
    }
    // std::promise::get_future may be called only once, so call this at most once per container.
    std::future<void> entered() { return entered_.get_future(); }

    // Requests take held promises in order; once none is left, the answer is available at once
    // without blocking. The wait happens outside the lock, so the test can add or fulfil promises
    // while a request blocks.
    ck::AccountStatus accountStatus() override {
        std::future<ck::AccountStatus> answer;
        {
            std::lock_guard lock(mutex_);
            if (next_ >= held_.size()) return ck::AccountStatus::available;
            answer = held_[next_++].get_future();
            // entered_ is set only on the first held request, because setting a promise twice
            // throws.
            if (!signalled_) {
                signalled_ = true;
                entered_.set_value();
            }
        }
        // get rethrows any error given through set_exception, which is how tests inject a CKError.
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
    // Index of the next promise to hand out; held_ is never popped, so earlier references stay
    // valid.
    std::size_t next_ = 0;
    bool signalled_ = false;
    std::promise<void> entered_;
};

class ScriptedStart : public ::testing::Test {
protected:
    // The wrapped mock reports available; its private and shared databases are fresh mocks.
    std::shared_ptr<ScriptedContainer> container =
        std::make_shared<ScriptedContainer>(MockCloudContainer::make(
            ck::AccountStatus::available, std::nullopt,
            std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
            std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase)));
    // Builds the engine from a Setup, so the start uses this container and the mock pair factory.
    std::shared_ptr<SyncEngine> engine = [this] {
        auto made = SyncEngine::make(
            SyncEngine::Setup{.container = container,
                              .defaultSyncEngines =
                                  [container = container](db::DatabaseWriter&, SyncEngine& engine) {
                                      return tessmoor::makeMockSyncEngines(container, engine);
                                  },
                              .database = userDatabaseWithSchema(kSchema)});
        // The catch-up of every start runs on the writer, where the capture attaches the
        // metadatabase.
        made->installSyncHooks();
        return made;
    }();
    foundation::IssueCollector issues;
    // Current dependencies plus the issue sink; each test applies them with a DependencyScope for
    // its whole body.
    foundation::DependencyValues values = [this] {
        auto v = foundation::currentDependencies();
        v.set<foundation::IssueSinkKey>(issues.sink());
        return v;
    }();
};

TEST_F(ScriptedStart, AnAccountErrorIsReportedOnceAndQueuesNothing) {
    foundation::DependencyScope scope(values);
    // The promise already holds the error, so the start's account request fails as soon as it is
    // made.
    container->holdNextAnswer().set_exception(
        std::make_exception_ptr(ck::CKError(ck::CKErrorCode::networkUnavailable)));
    engine->startAndWait();
    const auto reported = issues.issues();
    ASSERT_EQ(reported.size(), 1u);
    // The single report carries this message and the CKError.
    EXPECT_EQ(reported[0].message, "Tessmoor CloudKit Failure");
    EXPECT_TRUE(reported[0].error);
    EXPECT_TRUE(engine->syncEngines().privateEngine->state()->pendingDatabaseChanges().empty());
}

TEST_F(ScriptedStart, ACancelledStartReportsNothingAndTheNextStartRunsAfterIt) {
    foundation::DependencyScope scope(values);
    auto& first = container->holdNextAnswer();
    auto entered = container->entered();
    const auto firstTask = engine->start();
    // Waits until the first start is blocked inside accountStatus.
    entered.wait();
    engine->stop();
    // This start's account request finds no held promise left, so it is answered available.
    const auto secondTask = engine->start();
    EXPECT_TRUE(firstTask->isCancelled());
    // The cancelled request fails; the task ends without a word.
    first.set_exception(std::make_exception_ptr(ck::CKError(ck::CKErrorCode::networkFailure)));
    secondTask->wait();
    // The first task has finished by the time the second does, so the second start ran after it.
    EXPECT_TRUE(firstTask->isFinished());
    EXPECT_TRUE(issues.messages().empty());
    // The zone save comes from the second start alone.
    EXPECT_EQ(engine->syncEngines().privateEngine->state()->pendingDatabaseChanges(),
              std::vector{ck::PendingDatabaseChange::saveZone(engine->defaultZone())});
}

// An engine of a pair that writes what it is asked into a shared log, and fails or waits
// for its pass to be cancelled when told to.
class RecordingEngine final : public tessmoor::SyncEngineProtocol {
public:
    // Locked because both engines of a pair can write at the same moment, as in the cancellation
    // test where both wait together.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> entries;
        void add(std::string entry) {
            std::lock_guard lock(mutex);
            entries.push_back(std::move(entry));
        }
        // Returns a copy taken under the lock.
        std::vector<std::string> read() {
            std::lock_guard lock(mutex);
            return entries;
        }
    };
    enum class Behaviour { succeed, fail, waitForCancellation };

    RecordingEngine(std::string name, ck::DatabaseScope scope, std::shared_ptr<Log> log)
        : name_(std::move(name)),
          database_(std::make_shared<MockCloudDatabase>(scope)),
          log_(std::move(log)) {}

    std::shared_ptr<tessmoor::CloudDatabase> database() const override { return database_; }
    std::shared_ptr<ck::SyncEngineStateProtocol> state() const override { return state_; }
    void cancelOperations() override {}
    // A default std::stop_token can never be stopped, so these overloads cannot end a
    // waitForCancellation pass.
    void fetchChanges(const ck::FetchChangesOptions& options) override {
        fetchChanges(options, std::stop_token());
    }
    void fetchChanges(const ck::FetchChangesOptions&, std::stop_token token) override {
        pass("fetch", fetchBehaviour, token);
    }
    // Gives no batch for any pending change.
    std::optional<ck::RecordZoneChangeBatch> recordZoneChangeBatch(
        std::span<const ck::PendingRecordZoneChange>,
        const ck::RecordZoneChangeBatch::RecordProvider&) override {
        return std::nullopt;
    }
    void sendChanges(const ck::SendChangesOptions& options) override {
        sendChanges(options, std::stop_token());
    }
    void sendChanges(const ck::SendChangesOptions&, std::stop_token token) override {
        pass("send", sendBehaviour, token);
    }

    Behaviour fetchBehaviour = Behaviour::succeed;
    Behaviour sendBehaviour = Behaviour::succeed;

private:
    // Logs the pass, then succeeds, throws, or blocks until its token is stopped.
    void pass(const std::string& kind, Behaviour behaviour, const std::stop_token& token) {
        // The private engine says whether the start task had queued the default zone on it
        // when the pass came.
        std::string entry = kind + " " + name_;
        // Only the private entry is tagged, by whether its state holds a pending change, which
        // only the start task puts there; for example "fetch private after start".
        if (name_ == "private") {
            entry += state_->pendingDatabaseChanges().empty() ? " before start" : " after start";
        }
        log_->add(entry);
        switch (behaviour) {
            case Behaviour::succeed:
                return;
            case Behaviour::fail:
                // Each engine throws its own code, so a test can tell which failure came out:
                // networkFailure from private, serviceUnavailable from shared.
                throw ck::CKError(name_ == "private" ? ck::CKErrorCode::networkFailure
                                                     : ck::CKErrorCode::serviceUnavailable);
            case Behaviour::waitForCancellation: {
                std::promise<void> stopped;
                // std::stop_callback runs at once if stop was already requested, so a stop that
                // came before the pass still releases the wait.
                const std::stop_callback onStop(token, [&stopped] { stopped.set_value(); });
                stopped.get_future().wait();
                // Logged after the stop, so the log shows the pass was really interrupted.
                log_->add(kind + " " + name_ + " cancelled");
                throw foundation::CancellationError();
            }
        }
    }

    const std::string name_;
    const std::shared_ptr<MockCloudDatabase> database_;
    // Each recording engine gets its own state; only the engine under test's start writes into it.
    const std::shared_ptr<tessmoor::MockSyncEngineState> state_ =
        std::make_shared<tessmoor::MockSyncEngineState>();
    const std::shared_ptr<Log> log_;
};

// An engine whose every start makes a pair of recording engines, its account scripted.
class Passes : public ScriptedStart {
protected:
    std::shared_ptr<RecordingEngine::Log> log = std::make_shared<RecordingEngine::Log>();
    std::shared_ptr<RecordingEngine> privateEngine;
    std::shared_ptr<RecordingEngine> sharedEngine;

    // Replaces the engine made by ScriptedStart. Each start calls the factory, which overwrites
    // privateEngine and sharedEngine, so these hold the latest pair and are null until the first
    // start.
    Passes() {
        engine = SyncEngine::make(
            SyncEngine::Setup{.container = container,
                              .defaultSyncEngines =
                                  [this](db::DatabaseWriter&, SyncEngine&) {
                                      privateEngine = std::make_shared<RecordingEngine>(
                                          "private", ck::DatabaseScope::privateDatabase, log);
                                      sharedEngine = std::make_shared<RecordingEngine>(
                                          "shared", ck::DatabaseScope::sharedDatabase, log);
                                      return tessmoor::SyncEngines{privateEngine, sharedEngine};
                                  },
                              .database = userDatabaseWithSchema(kSchema, "passes.sqlite")});
    }

    // The first CKError code `pass` throws; 0 for none.
    template <class Pass>
    int codeThrownBy(Pass&& pass) {
        try {
            pass();
        } catch (const ck::CKError& error) {
            return error.code();
        }
        return 0;
    }
};

// Passes run before any start and after stop reach neither engine.
TEST_F(Passes, WhileStoppedNoPassCallsAnything) {
    engine->fetchChanges();
    engine->sendChanges();
    engine->synchronizeChanges();
    engine->startAndWait();
    engine->stop();
    engine->fetchChanges();
    engine->sendChanges();
    engine->synchronizeChanges();
    EXPECT_TRUE(log->read().empty());
}

TEST_F(Passes, AFetchRightAfterStartComesAfterTheStartTask) {
    // Holds the start's account request so the fetch below is issued while the start task is still
    // running.
    auto& answer = container->holdNextAnswer();
    auto entered = container->entered();
    engine->start();
    entered.wait();
    // The fetch runs on its own task, because the test thread must release the answer.
    foundation::TaskHandle<> fetch([this](std::stop_token) { engine->fetchChanges(); });
    answer.set_value(ck::AccountStatus::available);
    fetch.wait();
    auto entries = log->read();
    // Sorted because the two engines may log in either order.
    std::sort(entries.begin(), entries.end());
    // "after start" shows the fetch waited until the start task had queued the zone.
    EXPECT_EQ(entries, (std::vector<std::string>{"fetch private after start", "fetch shared"}));
}

TEST_F(Passes, AFailingPrivateFetchIsThrownAndCancelsTheSharedOne) {
    engine->startAndWait();
    privateEngine->fetchBehaviour = RecordingEngine::Behaviour::fail;
    // The shared pass ends only if something cancels it, so the test finishes only because the
    // private failure cancels it.
    sharedEngine->fetchBehaviour = RecordingEngine::Behaviour::waitForCancellation;
    EXPECT_EQ(codeThrownBy([&] { engine->fetchChanges(); }), ck::CKErrorCode::networkFailure);
    const auto entries = log->read();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "fetch shared cancelled"), entries.end());
}

TEST_F(Passes, AFailureIsThrownInTheOrderPrivateThenShared) {
    using Behaviour = RecordingEngine::Behaviour;
    struct Case {
        Behaviour privateFetch;
        Behaviour sharedFetch;
        int code;
    };
    // In the last case both engines fail, and the private code still wins.
    const Case cases[] = {
        {Behaviour::succeed, Behaviour::succeed, 0},
        {Behaviour::succeed, Behaviour::fail, ck::CKErrorCode::serviceUnavailable},
        {Behaviour::fail, Behaviour::fail, ck::CKErrorCode::networkFailure},
    };
    engine->startAndWait();
    for (const auto& c : cases) {
        privateEngine->fetchBehaviour = c.privateFetch;
        sharedEngine->fetchBehaviour = c.sharedFetch;
        EXPECT_EQ(codeThrownBy([&] { engine->fetchChanges(); }), c.code);
    }
}

TEST_F(Passes, SynchronizingSendsFirstAndFetchesOnlyAfterASuccessfulSend) {
    engine->startAndWait();
    engine->synchronizeChanges();
    const auto entries = log->read();
    // Two sends followed by two fetches; rfind(prefix, 0) == 0 tests whether an entry starts with
    // that prefix.
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].rfind(i < 2 ? "send" : "fetch", 0), 0u) << entries[i];
    }

    log->entries.clear();
    // With the shared send failing, no fetch entry may follow.
    sharedEngine->sendBehaviour = RecordingEngine::Behaviour::fail;
    EXPECT_EQ(codeThrownBy([&] { engine->synchronizeChanges(); }),
              ck::CKErrorCode::serviceUnavailable);
    for (const auto& entry : log->read()) EXPECT_EQ(entry.rfind("send", 0), 0u) << entry;
}

TEST_F(Passes, AStopOfTheCallerCancelsBothEngines) {
    engine->startAndWait();
    privateEngine->fetchBehaviour = RecordingEngine::Behaviour::waitForCancellation;
    sharedEngine->fetchBehaviour = RecordingEngine::Behaviour::waitForCancellation;
    std::stop_source caller;
    foundation::TaskHandle<> fetch(
        [&](std::stop_token) { engine->fetchChanges({}, caller.get_token()); });
    caller.request_stop();
    // Stopping the caller's source reaches both engines, and wait rethrows their
    // CancellationError.
    EXPECT_THROW(fetch.wait(), foundation::CancellationError);
    auto entries = log->read();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"fetch private after start", "fetch private cancelled",
                                        "fetch shared", "fetch shared cancelled"}));
}

TEST(DefaultSyncEnginePreview, EachPreviewValueIsARunningEngineWithoutTables) {
    foundation::withDependencies(
        [](foundation::DependencyValues& v) { v.context = foundation::DependencyContext::preview; },
        [] {
            // In a preview context this gives an engine that is already running and has no tables.
            const auto engine = tessmoor::defaultSyncEngine();
            ASSERT_TRUE(engine);
            EXPECT_TRUE(engine->isRunning());
            EXPECT_TRUE(engine->tables().empty());
            // Its metadatabase is an in-memory SQLite database with a shared cache.
            EXPECT_EQ(engine->metadatabase()->path(),
                      "file:tessmoor_icloud?mode=memory&cache=shared");
            engine->startTask()->wait();
            // Each call makes a new engine instead of returning the previous one.
            const auto another = tessmoor::defaultSyncEngine();
            ASSERT_TRUE(another);
            EXPECT_NE(another, engine);
            // Its start task would otherwise outlive the test and race the exit of the
            // process (its last reference goes on the task's own thread).
            another->startTask()->wait();
        });
}

}  // namespace
