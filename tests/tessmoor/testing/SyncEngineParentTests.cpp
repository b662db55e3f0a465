/*
 * Tests the helpers that reach the per-scope mock sync engine pair of a running SyncEngine. A
 * fixture builds an engine on a temporary SQLite file, routes reported issues into a collector and
 * starts the engine before each test. The tests check that a restart builds a fresh pair that
 * fetches from a zero mark again, and that the helpers act on the running pair and report empty
 * work at the caller's location. They also check that the helpers do nothing once the engine is
 * stopped or destroyed, and that unsupported scopes end the process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/SyncEngineParent.h"

using tessmoor::MockCloudContainer;
using tessmoor::SyncEngine;

namespace {

const ck::RecordZoneID kZone("zone");

// A started engine without tables on the in-memory cloud, and the issues of the test.
class EngineParent : public ::testing::Test {
protected:
    void SetUp() override {
        // With the threadsafe style the death-test child re-runs the test from the start instead
        // of forking the current process, which matters because SetUp has already started the
        // engine.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        engine->startAndWait();
    }

    std::shared_ptr<SyncEngine> engine = SyncEngine::make(SyncEngine::Options{
        .database = std::make_shared<db::DatabasePool>(
            (foundation::dependency<foundation::TemporaryDirectoryKey>() / "user.sqlite")
                .string())});
    // The tests rely on the engine's container being the mock; the cast yields null for any other
    // container type.
    std::shared_ptr<MockCloudContainer> container =
        std::dynamic_pointer_cast<MockCloudContainer>(engine->container());
    foundation::IssueCollector issues;
    // Members initialize in declaration order, so issues exists before this scope copies the
    // current dependencies and points the issue sink at it; every issue raised during the test
    // lands in the collector.
    foundation::DependencyScope issueSink{[this] {
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        return values;
    }()};

    // Stores records "r0".."r<count-1>" in the private database; gives the greatest tag.
    std::int64_t storeRecords(int count) {
        const auto& database = container->privateMockDatabase();
        // The zone must exist before records can be saved into it.
        database->modifyRecordZones({ck::RecordZone(kZone)}, {});
        std::vector<std::shared_ptr<ck::Record>> records;
        for (int i = 0; i < count; ++i) {
            records.push_back(
                ck::Record::make("items", ck::RecordID("r" + std::to_string(i), kZone)));
        }
        database->modifyRecords(records, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
        // The fetch mark of a zone should equal this tag once every stored record has been
        // fetched.
        return database->withState([](const auto& state) { return state.lastRecordChangeTag; });
    }
};

TEST_F(EngineParent, ANewPairFetchesEveryRecordAgain) {
    const auto lastTag = storeRecords(3);
    const auto first = tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::privateDatabase);
    ASSERT_TRUE(first);
    engine->fetchChanges();
    // After one fetch the mark has caught up with the last stored change.
    EXPECT_EQ(first->mockState()->fetchMark(kZone), lastTag);

    engine->stop();
    engine->startAndWait();
    const auto second = tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::privateDatabase);
    // A restart builds a new pair, whose mark starts at 0 even though the records were fetched
    // before.
    ASSERT_NE(second, first);
    EXPECT_EQ(second->mockState()->fetchMark(kZone), 0);
    engine->fetchChanges();
    EXPECT_EQ(second->mockState()->fetchMark(kZone), lastTag);
}

TEST_F(EngineParent, TestOperationsReachTheRunningPairAndReportAtTheCaller) {
    const auto privateEngine =
        tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::privateDatabase);
    const auto sharedEngine = tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::sharedDatabase);
    ASSERT_TRUE(privateEngine && sharedEngine);
    // The helpers hand back the very objects the engine currently holds, not copies.
    EXPECT_EQ(privateEngine.get(), engine->syncEngines().privateEngine.get());
    EXPECT_EQ(sharedEngine.get(), engine->syncEngines().sharedEngine.get());

    // The start queued the default zone; sending it leaves nothing to process.
    tessmoor::processPendingDatabaseChanges(*engine, ck::DatabaseScope::privateDatabase);
    EXPECT_TRUE(privateEngine->mockState()->pendingDatabaseChanges().empty());
    // This call and the next find nothing to send, so each reports one issue.
    tessmoor::processPendingDatabaseChanges(*engine, ck::DatabaseScope::privateDatabase);
    tessmoor::processPendingRecordZoneChanges(*engine, {}, ck::DatabaseScope::sharedDatabase);
    const auto reported = issues.issues();
    ASSERT_EQ(issues.messages(),
              (std::vector<std::string>{"Processing empty set of database changes.",
                                        "Processing empty set of record zone changes."}));
    // The helpers report at the call site, so each issue points into this test file.
    for (const auto& issue : reported) EXPECT_STREQ(issue.location.file_name(), __FILE__);
}

TEST_F(EngineParent, WithTheEngineStoppedOrGoneTheOperationsDoNothing) {
    const auto privateEngine =
        tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::privateDatabase);
    engine->stop();
    // Once stopped the engine exposes no pair, so the processing call below finds no pair and the
    // old pair keeps the default zone it queued at start.
    EXPECT_EQ(tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::privateDatabase), nullptr);
    tessmoor::processPendingDatabaseChanges(*engine, ck::DatabaseScope::privateDatabase);
    EXPECT_FALSE(privateEngine->mockState()->pendingDatabaseChanges().empty());

    // The pair refers to its owner weakly: an engine still held keeps no owner alive.
    const std::weak_ptr<SyncEngine> owner = engine;
    engine->startAndWait();
    const auto held = tessmoor::mockSyncEngine(*engine, ck::DatabaseScope::privateDatabase);
    // Dropping the only strong reference destroys the engine while the pair survives through held.
    engine.reset();
    EXPECT_TRUE(owner.expired());
    held->sendChanges({});
    EXPECT_FALSE(held->mockState()->pendingDatabaseChanges().empty());
    // The orphaned pair's parent can no longer reach any engine, and neither this nor the send
    // above reports an issue.
    EXPECT_EQ(held->parentSyncEngine()->syncEngine(ck::DatabaseScope::privateDatabase), nullptr);
    EXPECT_TRUE(issues.messages().empty());
}

TEST_F(EngineParent, ScopesWithoutSyncEnginesStopTheProcess) {
    struct Case {
        int scope;
        std::string message;
    };
    const Case cases[] = {
        {1, "Public database not supported in sync engines."},
        {99, "Unknown database scope not supported in sync engines."},
    };
    for (const auto& c : cases) {
        // Scope 1 is the public database and 99 lies outside the enum; both must end the process
        // with a message matching this pattern.
        EXPECT_DEATH(tessmoor::mockSyncEngine(*engine, static_cast<ck::DatabaseScope>(c.scope)),
                     "Fatal error: " + c.message);
    }
}

}  // namespace
