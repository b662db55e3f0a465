/*
 * Tests of what the sync engine does at start with parked changes and new tables, of
 * eraseLocalData, and of the default delegate's answer to account changes. Each test builds a
 * CatchUpEngine fixture over a database seeded with kRows, starts it, acts, then checks the
 * synchronized rows, the metadata tables, the pending changes of the private and shared engines,
 * the temporary capture triggers and the issues reported. Tests that loop over cases pass each
 * fixture its own database file name so the cases do not share a file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/cloudkit/AccountChangeType.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineDelegate.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tests/tessmoor/engine/CatchUpFixture.h"

using ck::PendingRecordZoneChange;
using enginetest::CatchUpEngine;
using enginetest::kTemporaryTriggers;

namespace {

// Changes in this zone are expected on the private engine, and changes in kOthersZone, whose owner
// is someone else, on the shared engine.
const ck::RecordZoneID kOwnZone{std::string(tessmoor::kDefaultZoneName)};
const ck::RecordZoneID kOthersZone{"theirZone", "_someoneElse"};

// Four synchronized rows over three tables, with snapshots left empty, so everySynchronizedRow
// counts 2 + 0 + 1 + 1 = 4 after a start; the session refers to device d1.
const char* const kRows = R"(
    INSERT INTO "lockEvents" ("id", "deviceName") VALUES ('e1', 'mac'), ('e2', 'mac');
    INSERT INTO "devices" ("id") VALUES ('d1');
    INSERT INTO "sessions" ("id", "deviceID") VALUES ('s1', 'd1');)";

// 4 on the metadata table and 5 on each of the four tables.
constexpr std::int64_t kCaptureTriggers = 4 + 5 * 4;

// The name is pasted into the query between quotes, so callers pass only the fixed table names
// used here.
std::int64_t rowsOf(CatchUpEngine& fixture, const std::string& table) {
    return fixture.count("SELECT count(*) FROM \"" + table + "\"");
}

// Sums the four tables the capture watches; "pairings" is counted apart where a test synchronizes
// it.
std::int64_t everySynchronizedRow(CatchUpEngine& fixture) {
    std::int64_t rows = 0;
    for (const auto* table : {"lockEvents", "snapshots", "devices", "sessions"}) {
        rows += rowsOf(fixture, table);
    }
    return rows;
}

// Both helpers return the engine state's list in its own order, and tests compare whole vectors,
// so the order counts as much as the contents.
std::vector<PendingRecordZoneChange> privatePending(const tessmoor::SyncEngine& engine) {
    return engine.syncEngines().privateEngine->state()->pendingRecordZoneChanges();
}

std::vector<PendingRecordZoneChange> sharedPending(const tessmoor::SyncEngine& engine) {
    return engine.syncEngines().sharedEngine->state()->pendingRecordZoneChanges();
}

// Issues reported while `body` runs.
template <class Body>
std::vector<foundation::Issue> issuesOf(Body&& body) {
    // The collector becomes the issue sink only while `body` runs inside withDependencies; issues
    // reported outside it are not gathered.
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) { v.set<foundation::IssueSinkKey>(issues.sink()); },
        std::forward<Body>(body));
    return issues.issues();
}

// Starting.

TEST(SyncEngineCatchUp, ParkedChangesGoToTheirEnginesAtStartUnlessStoppedMeanwhile) {
    // The zones alternate so the test sees the split keep order: entries 0 and 2 must reach the
    // private engine and 1 and 3 the shared one.
    const std::vector<PendingRecordZoneChange> parked = {
        PendingRecordZoneChange::saveRecord(ck::RecordID("a:lockEvents", kOwnZone)),
        PendingRecordZoneChange::deleteRecord(ck::RecordID("b:lockEvents", kOthersZone)),
        PendingRecordZoneChange::deleteRecord(ck::RecordID("c:lockEvents", kOwnZone)),
        PendingRecordZoneChange::saveRecord(ck::RecordID("d:lockEvents", kOthersZone))};
    for (const bool stoppedMidStart : {false, true}) {
        SCOPED_TRACE(stoppedMidStart ? "stopped mid-start" : "running");
        CatchUpEngine fixture({}, stoppedMidStart ? "stopped.sqlite" : "running.sqlite");
        fixture.engine->userDatabase().write(
            [&](db::Database& db) { tessmoor::insertParkedChanges(db, parked); });
        if (stoppedMidStart) {
            // Stops the engine during start, before the account status is read: the parked changes
            // must then stay parked, with no issue reported.
            fixture.container->beforeAccountStatus = [engine = fixture.engine.get()] {
                engine->stop();
            };
        }
        EXPECT_TRUE(issuesOf([&] { fixture.engine->startAndWait(); }).empty());
        if (stoppedMidStart) {
            EXPECT_FALSE(fixture.engine->isRunning());
            EXPECT_EQ(fixture.parkedChanges(), parked);
        } else {
            EXPECT_EQ(privatePending(*fixture.engine), (std::vector{parked[0], parked[2]}));
            EXPECT_EQ(sharedPending(*fixture.engine), (std::vector{parked[1], parked[3]}));
            EXPECT_TRUE(fixture.parkedChanges().empty());
        }
    }
}

TEST(SyncEngineCatchUp, RowsOfANewTableAreQueuedAtTheFirstStartOnly) {
    CatchUpEngine fixture(kRows);
    fixture.engine->startAndWait();
    const auto save = [](const std::string& name) {
        return PendingRecordZoneChange::saveRecord(ck::RecordID(name, kOwnZone));
    };
    // The expected order is devices, sessions, then the two lock events, as the start queues them.
    const std::vector queued{save("d1:devices"), save("s1:sessions"), save("e1:lockEvents"),
                             save("e2:lockEvents")};
    EXPECT_EQ(privatePending(*fixture.engine), queued);
    EXPECT_EQ(fixture.storedRecordTypes(),
              tessmoor::recordTypesByName(fixture.currentRecordTypes()));
    // Kept to show that the second start leaves every row's modification time as it was.
    const auto times = fixture.texts(R"(SELECT "recordName" || ' ' || "userModificationTime"
                                        FROM "tessmoor_icloud_metadata" ORDER BY 1)");

    // The rows are not touched again; but the server never acknowledged them and the
    // stopped engines took their saves along, so the saves are queued again.
    fixture.engine->stop();
    fixture.engine->startAndWait();
    EXPECT_EQ(privatePending(*fixture.engine), queued);
    EXPECT_EQ(fixture.texts(R"(SELECT "recordName" || ' ' || "userModificationTime"
                               FROM "tessmoor_icloud_metadata" ORDER BY 1)"),
              times);
    EXPECT_TRUE(fixture.parkedChanges().empty());
}

// Erasing.

TEST(EraseLocalData, EmptiesEverythingAndStartsAgain) {
    // With no account the erase leaves no record types stored; with an account it stores the
    // current ones again.
    struct Case {
        ck::AccountStatus status;
        bool typesStored;
    };
    const Case cases[] = {{ck::AccountStatus::available, true},
                          {ck::AccountStatus::noAccount, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        CatchUpEngine fixture(kRows,
                              "user" + std::to_string(static_cast<int>(c.status)) + ".sqlite");
        fixture.engine->startAndWait();
        // A save and a deletion are captured before the erase, so the empty pending list
        // afterwards shows neither survives it, not even as a deletion to send.
        fixture.appWrite(R"(INSERT INTO "lockEvents" ("id", "deviceName") VALUES ('e3', 'mac');
                            DELETE FROM "lockEvents" WHERE "id" = 'e1';)");
        fixture.container->cloud()->setAccountStatus(c.status);

        EXPECT_TRUE(issuesOf([&] { fixture.engine->eraseLocalData(); }).empty());

        EXPECT_EQ(everySynchronizedRow(fixture), 0);
        for (const auto* table :
             {"tessmoor_icloud_metadata", "tessmoor_icloud_pendingRecordZoneChanges",
              "tessmoor_icloud_unsyncedRecordIDs"}) {
            EXPECT_EQ(fixture.count(std::string("SELECT count(*) FROM \"") + table + "\""), 0)
                << table;
        }
        EXPECT_EQ(fixture.storedRecordTypes(),
                  c.typesStored ? tessmoor::recordTypesByName(fixture.currentRecordTypes())
                                : tessmoor::RecordTypesByName{});
        // The capture's temporary triggers are installed again, the same count as after a plain
        // start.
        EXPECT_EQ(fixture.count(kTemporaryTriggers), kCaptureTriggers);
        // The SQL function answers 0: the erase does not leave the connection marked as
        // synchronizing, which would keep app writes from being captured.
        EXPECT_EQ(fixture.count(R"(SELECT "tessmoor_icloud_syncEngineIsSynchronizingChanges"())"),
                  0);
        EXPECT_TRUE(fixture.engine->isRunning());
        EXPECT_TRUE(privatePending(*fixture.engine).empty());

        // The capture works again.
        fixture.container->cloud()->setAccountStatus(ck::AccountStatus::available);
        // One insert yields exactly one save, proving the reinstalled triggers capture writes once
        // an account is available.
        fixture.appWrite(R"(INSERT INTO "devices" ("id") VALUES ('d2'))");
        EXPECT_EQ(
            privatePending(*fixture.engine),
            std::vector{PendingRecordZoneChange::saveRecord(ck::RecordID("d2:devices", kOwnZone))});
    }
}

// A join table: two foreign keys, each NO ACTION, to parents synchronized before it.
const char* const kPairings = R"(
    CREATE TABLE "pairings" ("id" TEXT PRIMARY KEY NOT NULL,
                             "deviceID" TEXT NOT NULL REFERENCES "devices"("id"),
                             "eventID" TEXT NOT NULL REFERENCES "lockEvents"("id"));
    INSERT INTO "pairings" VALUES ('p1', 'd1', 'e1');)";

// An empty type used only for its typeid, giving the pairings table a record type of its own.
template <int N>
struct PairingRecord {};

// Three non-null text columns with "id" as primary key, matching the CREATE TABLE in kPairings.
tessmoor::SynchronizableTable pairingsTable() {
    const auto text = [](const char* name) {
        return sql::ColumnDescription{
            .name = name, .kind = sql::ColumnKind::text, .nullable = false};
    };
    return tessmoor::SynchronizableTable(
        typeid(PairingRecord<1>),
        sql::TableDescription{.name = "pairings",
                              .columns = {text("id"), text("deviceID"), text("eventID")},
                              .primaryKey = "id"});
}

// An erase empties every table or, when one refuses, none, and the engine then runs on as
// before: with the metadata gone, the rows kept would be sent again as new, over what other
// devices hold.
TEST(EraseLocalData, EmptiesEveryTableOrNone) {
    struct Case {
        const char* name;
        std::string rows;
        bool synchronizePairings;
        bool refused;
    };
    // The first case must empty pairings along with its parents; in the second a trigger aborts
    // the deletion of lock events; in the third the unsynchronized pairings row still refers to d1
    // and e1, so deleting those parents fails on the NO ACTION foreign keys.
    const Case cases[] = {
        {"a synchronized join table after its parents", std::string(kRows) + kPairings, true,
         false},
        {"a table refusing its deletion", std::string(kRows) + R"(
            CREATE TRIGGER "keepLockEvents" BEFORE DELETE ON "lockEvents"
            BEGIN SELECT RAISE(ABORT, 'lock events are kept'); END;)",
         false, true},
        {"a local table referencing a synchronized row", std::string(kRows) + kPairings, false,
         true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tessmoor::SynchronizableTable> more;
        if (c.synchronizePairings) more.push_back(pairingsTable());
        // `index` keeps each case on its own database file.
        CatchUpEngine fixture(c.rows, "refusing" + std::to_string(index++) + ".sqlite", more);
        fixture.engine->startAndWait();
        const std::string metadata = R"(SELECT "recordName" || ' ' || "userModificationTime"
                                        FROM "tessmoor_icloud_metadata" ORDER BY 1)";
        const auto metadataBefore = fixture.texts(metadata);
        const auto rowsBefore = everySynchronizedRow(fixture);

        std::vector<foundation::Issue> issues;
        if (c.refused) {
            issues = issuesOf(
                [&] { EXPECT_THROW(fixture.engine->eraseLocalData(), db::DatabaseError); });
            // After a refusal every row and every metadata time is as before, and the record types
            // are still stored.
            EXPECT_EQ(everySynchronizedRow(fixture), rowsBefore);
            EXPECT_EQ(fixture.texts(metadata), metadataBefore);
            EXPECT_EQ(fixture.storedRecordTypes(),
                      tessmoor::recordTypesByName(fixture.currentRecordTypes()));
        } else {
            issues = issuesOf([&] { fixture.engine->eraseLocalData(); });
            EXPECT_EQ(everySynchronizedRow(fixture) + rowsOf(fixture, "pairings"), 0);
            EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
            EXPECT_TRUE(privatePending(*fixture.engine).empty());
        }
        EXPECT_TRUE(issues.empty());
        // Five more triggers when pairings is synchronized, the per-table count given by
        // kCaptureTriggers' comment.
        EXPECT_EQ(fixture.count(kTemporaryTriggers),
                  kCaptureTriggers + (c.synchronizePairings ? 5 : 0));
        EXPECT_TRUE(fixture.engine->isRunning());
    }
}

TEST(EraseLocalData, AFailingTearDownIsThrownAndLeavesTheEngineStopped) {
    CatchUpEngine fixture(kRows);
    fixture.engine->startAndWait();
    // Dropping one capture trigger behind the engine's back makes the erase's tear-down fail.
    fixture.appWrite(R"(DROP TRIGGER temp."tessmoor_icloud_after_insert_on_devices")");
    EXPECT_THROW(fixture.engine->eraseLocalData(), db::DatabaseError);
    EXPECT_FALSE(fixture.engine->isRunning());
    // The rows went with their metadata: nothing is left to be sent as a deletion.
    EXPECT_EQ(everySynchronizedRow(fixture), 0);
    EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
}

// The engine never runs without the capture: a set-up that fails is thrown and leaves it
// stopped, the tables emptied.
TEST(EraseLocalData, AFailingSetUpIsThrownAndLeavesTheEngineStopped) {
    CatchUpEngine fixture(kRows);
    fixture.engine->startAndWait();
    // The capture refuses to install on a connection whose triggers recurse.
    fixture.database->writeWithoutTransaction(
        [](db::Database& db) { db.execute("PRAGMA recursive_triggers = ON"); });
    // The erase throws, and the checks below show the tables emptied with no capture trigger left
    // installed.
    EXPECT_ANY_THROW(fixture.engine->eraseLocalData());
    EXPECT_FALSE(fixture.engine->isRunning());
    EXPECT_EQ(everySynchronizedRow(fixture), 0);
    EXPECT_EQ(fixture.count(kTemporaryTriggers), 0);
}

// The delegate.

class KeepEverything final : public tessmoor::SyncEngineDelegate {
public:
    // Overrides the default with nothing, so no account change erases anything.
    void accountChanged(tessmoor::SyncEngine&, const ck::AccountChangeType&,
                        std::stop_token) override {}
};

TEST(SyncEngineDelegate, TheDefaultErasesWhenTheAccountGoesAway) {
    const ck::RecordID previous("_previousUser", ck::RecordZoneID("_defaultZone"));
    const ck::RecordID current("_currentUser", ck::RecordZoneID("_defaultZone"));
    struct Case {
        std::shared_ptr<tessmoor::SyncEngineDelegate> delegate;
        ck::AccountChangeType change;
        bool erased;
    };
    const auto keeper = std::make_shared<KeepEverything>();
    const auto byDefault = std::make_shared<tessmoor::SyncEngineDelegate>();
    // Only the default delegate erases, and only when an account goes away: a sign-out or a
    // switch, never a sign-in.
    const Case cases[] = {
        {keeper, ck::AccountChangeType::signOut(previous), false},
        {keeper, ck::AccountChangeType::switchAccounts(previous, current), false},
        {byDefault, ck::AccountChangeType::signIn(current), false},
        {byDefault, ck::AccountChangeType::signOut(previous), true},
        {byDefault, ck::AccountChangeType::switchAccounts(previous, current), true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change.description() + (c.delegate == keeper ? " kept" : " default"));
        CatchUpEngine fixture(kRows, "delegate" + std::to_string(index++) + ".sqlite");
        fixture.engine->startAndWait();
        const auto metadataRows =
            fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")");
        EXPECT_TRUE(
            issuesOf([&] { c.delegate->accountChanged(*fixture.engine, c.change, {}); }).empty());
        // Four is the row count kRows leaves after a start.
        EXPECT_EQ(everySynchronizedRow(fixture), c.erased ? 0 : 4);
        EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"),
                  c.erased ? 0 : metadataRows);
        EXPECT_TRUE(fixture.engine->isRunning());
    }
}

TEST(SyncEngineDelegate, TheDefaultIsSilentWhenCancelledAndReportsOtherFailuresAlone) {
    const ck::RecordID previous("_previousUser", ck::RecordZoneID("_defaultZone"));
    tessmoor::SyncEngineDelegate delegate;

    CatchUpEngine cancelled(kRows, "cancelled.sqlite");
    cancelled.engine->startAndWait();
    std::stop_source stop;
    // The stop is requested before the call, yet the rows still end at 0 and nothing is reported:
    // cancellation stays silent.
    stop.request_stop();
    EXPECT_TRUE(issuesOf([&] {
                    delegate.accountChanged(*cancelled.engine,
                                            ck::AccountChangeType::signOut(previous),
                                            stop.get_token());
                }).empty());
    EXPECT_EQ(everySynchronizedRow(cancelled), 0);

    CatchUpEngine failing(kRows, "failing.sqlite");
    failing.engine->startAndWait();
    // Breaks the tear-down as in the test above, so the default's erase fails.
    failing.appWrite(R"(DROP TRIGGER temp."tessmoor_icloud_after_insert_on_devices")");
    const auto issues = issuesOf([&] {
        delegate.accountChanged(*failing.engine, ck::AccountChangeType::signOut(previous), {});
    });
    // The failure arrives as exactly one issue, with an empty message and the DatabaseError kept
    // as its error, not thrown to the caller.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, "");
    EXPECT_THROW(std::rethrow_exception(issues[0].error), db::DatabaseError);
}

}  // namespace
