// The capture at work on a user database: what each local change leaves in the metadata and
// queues for the cloud, and how the triggers are installed and dropped.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Dependencies.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/Capture.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/CurrentTimeGenerator.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/metadata/TriggerRowSources.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/CaptureFixture.h"
#include "tests/tessmoor/metadata/InstalledCapture.h"

namespace metadatatest {
namespace {

using db::DatabaseValue;
using schematest::Row;
using schematest::Rows;

constexpr int kConstraintTrigger = 1811;  // SQLITE_CONSTRAINT_TRIGGER: RAISE(ABORT, ...)
constexpr int kConstraintForeignKey = 787;

// kFriendsZone is the only one of these zones given an explicit owner.
const ck::RecordZoneID kZoneZ("zoneZ");
const ck::RecordZoneID kMergeZone("mergeZone");
const ck::RecordZoneID kNewZone("newZone");
const ck::RecordZoneID kServerZone("serverZone");
const ck::RecordZoneID kFriendsZone("friendsZone", "_friend");

// One metadata row as InstalledCapture::metadata reads it.
Row metadataRow(std::string recordName, const ck::RecordZoneID& zone,
                std::optional<std::string> parentRecordName = std::nullopt,
                bool isDeleted = false) {
    // Columns are recordName, zoneName, ownerName, the parent name or NULL, and _isDeleted as 0 or
    // 1; this order must match what InstalledCapture::metadata selects.
    return {DatabaseValue(std::move(recordName)), DatabaseValue(zone.zoneName()),
            DatabaseValue(zone.ownerName()),
            parentRecordName ? DatabaseValue(std::move(*parentRecordName)) : DatabaseValue(),
            DatabaseValue(isDeleted ? 1 : 0)};
}

// A deleted row is expected to carry no parent name.
Row deletedRow(std::string recordName, const ck::RecordZoneID& zone) {
    return metadataRow(std::move(recordName), zone, std::nullopt, true);
}

// Overload for a RecordZoneID that splits it into zone name and owner for the fixture helper.
ck::PendingRecordZoneChange save(std::string name, const ck::RecordZoneID& zone) {
    return metadatatest::save(std::move(name), zone.zoneName(), zone.ownerName());
}

// Deletion counterpart of the overload above.
ck::PendingRecordZoneChange deletion(std::string name, const ck::RecordZoneID& zone) {
    return metadatatest::deletion(std::move(name), zone.zoneName(), zone.ownerName());
}

// Archive of the record's system fields alone, as stored in lastKnownServerRecord.
sql::Bytes serverRecordArchive(const std::string& recordName, const ck::RecordZoneID& zone) {
    const auto record = ck::Record::make("t", ck::RecordID(recordName, zone));
    return tessmoor::SystemFieldsRepresentation<ck::Record>{record}.archivedData();
}

// Archive of all the record's fields, as stored in _lastKnownServerRecordAllFields.
sql::Bytes allFieldsArchive(const std::string& recordName, const ck::RecordZoneID& zone) {
    const auto record = ck::Record::make("t", ck::RecordID(recordName, zone));
    return tessmoor::AllFieldsRepresentation{record}.archivedData();
}

// Stores server copies for `recordName` as the engine does after a send.
void storeServerRecord(InstalledCapture& capture, const std::string& recordName,
                       const ck::RecordZoneID& zone) {
    // The zone only shapes the record ID inside the archives; the row is matched by recordName and
    // its zoneName column is left as it was.
    capture.userDatabase->write([&](db::Database& db) {
        db.execute(
            "UPDATE \"tessmoor_icloud_metadata\" SET \"lastKnownServerRecord\" = ?, "
            "\"_lastKnownServerRecordAllFields\" = ? WHERE \"recordName\" = ?",
            {DatabaseValue(serverRecordArchive(recordName, zone)),
             DatabaseValue(allFieldsArchive(recordName, zone)), DatabaseValue(recordName)});
    });
}

// A root, two children and a grandchild under the first child, written by the engine.
constexpr const char* kTree = R"sql(
    INSERT INTO "parents" ("id") VALUES ('p1');
    INSERT INTO "children" ("id", "parentID") VALUES ('c1', 'p1'), ('c2', 'p1');
    INSERT INTO "grandchildren" ("id", "childID") VALUES ('g1', 'c1');
)sql";

// Each test gets a fresh capture at its own temporary path.
class CaptureTest : public testing::Test {
protected:
    InstalledCapture capture{temporaryPath("capture")};
};

// ---- What each local change leaves behind ----

struct Step {
    // app writes are captured for the cloud, while engine writes stand for the sync engine's own
    // changes.
    enum class Writer { app, engine };
    Writer writer;
    std::string sql;
    // The zone, when set, is handed to appWrite or engineWrite along with the SQL; nullopt passes
    // none.
    std::optional<ck::RecordZoneID> zone = std::nullopt;
};

Step app(std::string sql, std::optional<ck::RecordZoneID> zone = std::nullopt) {
    return {Step::Writer::app, std::move(sql), std::move(zone)};
}

Step engine(std::string sql, std::optional<ck::RecordZoneID> zone = std::nullopt) {
    return {Step::Writer::engine, std::move(sql), std::move(zone)};
}

// metadata holds the expected rows in InstalledCapture::metadata order, and pending holds the
// expected queue in order.
struct Scenario {
    std::string name;
    std::vector<Step> steps;
    Rows metadata;
    Changes pending;
};

// A table of scenarios, each run on a fresh database: replay the steps, then compare the metadata
// rows and the pending queue.
TEST(CaptureScenarios, EachChangeLeavesItsMetadataAndQueuesItsCloudWork) {
    // d stands for the default zone throughout the table.
    const auto d = kDefaultZone;
    const std::string insertE1 = "INSERT INTO \"lockEvents\" VALUES ('e1', 'locked')";
    const std::string insertP1 = "INSERT INTO \"parents\" (\"id\") VALUES ('p1')";
    const Scenario scenarios[] = {
        {"an insert saves the row in the default zone",
         {app(insertE1)},
         {metadataRow("e1:lockEvents", d)},
         {save("e1:lockEvents", d)}},
        {"the engine's insert gets metadata and queues nothing",
         {engine(insertE1)},
         {metadataRow("e1:lockEvents", d)},
         {}},
        {"a non-key update keeps the zone and saves",
         {engine(insertP1, kZoneZ), app("UPDATE \"parents\" SET \"title\" = 't'")},
         {metadataRow("p1:parents", kZoneZ)},
         {save("p1:parents", kZoneZ)}},
        {"a key change retires the old key",
         {engine(insertE1), app("UPDATE \"lockEvents\" SET \"id\" = 'e2'")},
         {deletedRow("e1:lockEvents", d), metadataRow("e2:lockEvents", d)},
         {save("e2:lockEvents", d), deletion("e1:lockEvents", d)}},
        {"a key set to the same value only saves",
         {engine(insertE1), app("UPDATE \"lockEvents\" SET \"id\" = 'e1'")},
         {metadataRow("e1:lockEvents", d)},
         {save("e1:lockEvents", d)}},
        {"the application's delete marks the metadata deleted",
         {engine(insertE1), app("DELETE FROM \"lockEvents\"")},
         {deletedRow("e1:lockEvents", d)},
         {deletion("e1:lockEvents", d)}},
        // Its copy there went with a move out and back, which kept its life.
        {"a row that reached the server in its zone, with no copy, is deleted there",
         {engine(insertP1, kZoneZ),
          engine("UPDATE \"tessmoor_icloud_metadata\" SET \"_reachedServer\" = 1"),
          app("DELETE FROM \"parents\"")},
         {deletedRow("p1:parents", kZoneZ)},
         {deletion("p1:parents", kZoneZ)}},
        {"the engine's delete removes the metadata",
         {engine(insertE1), engine("DELETE FROM \"lockEvents\"")},
         {},
         {}},
        {"a child takes its parent's zone",
         {engine(insertP1, kZoneZ),
          app("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p1')")},
         {metadataRow("c1:children", kZoneZ, "p1:parents"), metadataRow("p1:parents", kZoneZ)},
         {save("c1:children", kZoneZ)}},
        {"a child takes a bound merge zone",
         {engine(insertP1, kZoneZ),
          app("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p1')", kMergeZone)},
         {metadataRow("c1:children", kMergeZone, "p1:parents"), metadataRow("p1:parents", kZoneZ)},
         {save("c1:children", kMergeZone)}},
        {"a private child takes the default zone, merge or not",
         {engine(insertP1, kZoneZ),
          app("INSERT INTO \"privateNotes\" (\"id\", \"parentID\") VALUES ('n1', 'p1')"),
          app("INSERT INTO \"privateNotes\" (\"id\", \"parentID\") VALUES ('n2', 'p1')",
              kMergeZone)},
         {metadataRow("n1:privateNotes", d, "p1:parents"),
          metadataRow("n2:privateNotes", d, "p1:parents"), metadataRow("p1:parents", kZoneZ)},
         {save("n1:privateNotes", d), save("n2:privateNotes", d)}},
        {"a row deleted and inserted again is saved, not deleted",
         {engine(insertE1), app("DELETE FROM \"lockEvents\""), app(insertE1)},
         {metadataRow("e1:lockEvents", d)},
         {save("e1:lockEvents", d)}},
        // Its life in the friend's zone never reached the server: nothing to delete there.
        {"a child deleted and inserted again under another parent moves to its zone",
         {engine(insertP1, kFriendsZone), engine("INSERT INTO \"parents\" (\"id\") VALUES ('p2')"),
          engine("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p1')"),
          app("DELETE FROM \"children\""),
          app("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p2')")},
         {metadataRow("c1:children", d, "p2:parents"), metadataRow("p1:parents", kFriendsZone),
          metadataRow("p2:parents", d)},
         {save("c1:children", d)}},
        {"a child that reached the server, moved to another parent's zone, is deleted in its old",
         {engine(insertP1, kFriendsZone), engine("INSERT INTO \"parents\" (\"id\") VALUES ('p2')"),
          engine("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p1')"),
          engine("UPDATE \"tessmoor_icloud_metadata\" SET \"_reachedServer\" = 1"),
          app("UPDATE \"children\" SET \"parentID\" = 'p2'")},
         {metadataRow("c1:children", d, "p2:parents"), metadataRow("p1:parents", kFriendsZone),
          metadataRow("p2:parents", d)},
         {save("c1:children", d), deletion("c1:children", kFriendsZone)}},
        {"a key changed and changed back is saved, not deleted",
         {engine(insertE1), app("UPDATE \"lockEvents\" SET \"id\" = 'e2'"),
          app("UPDATE \"lockEvents\" SET \"id\" = 'e1'")},
         {metadataRow("e1:lockEvents", d), deletedRow("e2:lockEvents", d)},
         {save("e2:lockEvents", d), save("e1:lockEvents", d), deletion("e2:lockEvents", d)}},
        {"an update that leaves a row deleted queues nothing more",
         {engine(insertE1), app("DELETE FROM \"lockEvents\""),
          app("UPDATE \"tessmoor_icloud_metadata\" SET \"userModificationTime\" = 1")},
         {deletedRow("e1:lockEvents", d)},
         {deletion("e1:lockEvents", d)}},
        {"the engine's insert of a deleted key leaves it deleted",
         {engine(insertE1), app("DELETE FROM \"lockEvents\""), engine(insertE1)},
         {deletedRow("e1:lockEvents", d)},
         {deletion("e1:lockEvents", d)}},
    };
    // The counter gives each scenario its own path, so no scenario sees another's rows.
    int index = 0;
    for (const auto& scenario : scenarios) {
        // Names the failing scenario in gtest's output.
        SCOPED_TRACE(scenario.name);
        InstalledCapture capture(temporaryPath("scenario" + std::to_string(index++)));
        for (const auto& step : scenario.steps) {
            // The expectations show engine steps adding or removing metadata without queueing
            // work, unlike app steps.
            if (step.writer == Step::Writer::app) {
                capture.appWrite(step.sql, step.zone);
            } else {
                capture.engineWrite(step.sql, step.zone);
            }
        }
        // Metadata is compared first, then the queue with its order: in the key-changed-and-back
        // case, the earlier deletion of e1 is gone once e1 is saved again.
        EXPECT_EQ(capture.metadata(), scenario.metadata);
        EXPECT_EQ(capture.pending(), scenario.pending);
    }
}

TEST_F(CaptureTest, ANonKeyUpdateRestampsTheModificationTime) {
    // at(time) returns a closure that installs a CurrentTimeGenerator fixed at time, so the insert
    // runs at 100 and the update at 200.
    const auto at = [](std::int64_t time) {
        return [time](foundation::DependencyValues& values) {
            tessmoor::CurrentTimeGenerator generator;
            generator.setNow(time);
            values.set<tessmoor::CurrentTimeGeneratorKey>(generator);
        };
    };
    foundation::withDependencies(
        at(100), [&] { capture.appWrite("INSERT INTO \"lockEvents\" VALUES ('e1', 'locked')"); });
    foundation::withDependencies(
        at(200), [&] { capture.appWrite("UPDATE \"lockEvents\" SET \"state\" = 'unlocked'"); });
    // Only the update's time, 200, survives, and the zone stays the default.
    EXPECT_EQ(capture.rows("SELECT \"userModificationTime\", \"zoneName\" FROM "
                           "\"tessmoor_icloud_metadata\""),
              (Rows{{DatabaseValue(200), DatabaseValue(kDefaultZone.zoneName())}}));
}

// ---- Permission and record names ----

TEST_F(CaptureTest, AReadOnlyShareRefusesTheApplicationsWritesUnderItsRoot) {
    // p1 is the root and c0 an existing child, both written by the engine so that nothing is
    // queued.
    capture.engineWrite("INSERT INTO \"parents\" (\"id\") VALUES ('p1')");
    capture.engineWrite("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c0', 'p1')");
    // The share gets public permission readOnly and is archived as system fields onto p1's
    // metadata row.
    auto share = std::make_shared<ck::Share>(ck::RecordID("share-p1", kDefaultZone));
    share->setPublicPermission(ck::ParticipantPermission::readOnly);
    capture.userDatabase->write([&](db::Database& db) {
        db.execute(
            "UPDATE \"tessmoor_icloud_metadata\" SET \"share\" = ? WHERE \"recordName\" = "
            "'p1:parents'",
            {DatabaseValue(tessmoor::SystemFieldsRepresentation<ck::Share>{share}.archivedData())});
    });
    const auto before = capture.metadata();

    // Each statement touches a row under p1: an insert, an update and a delete.
    for (const std::string sql : {
             "INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p1')",
             "UPDATE \"children\" SET \"title\" = 't' WHERE \"id\" = 'c0'",
             "DELETE FROM \"children\" WHERE \"id\" = 'c0'",
         }) {
        SCOPED_TRACE(sql);
        // thrownDatabaseError runs the write and returns the error it threw.
        const auto error = thrownDatabaseError([&] { capture.appWrite(sql); });
        EXPECT_EQ(error.extendedResultCode, kConstraintTrigger);
        EXPECT_EQ(error.message(), tessmoor::kWritePermissionErrorMessage);
        // The children table still holds only c0 with a NULL title, so the refused statement
        // changed nothing.
        EXPECT_EQ(capture.rows("SELECT \"id\", \"title\" FROM \"children\""),
                  (Rows{{DatabaseValue("c0"), DatabaseValue()}}));
        EXPECT_EQ(capture.metadata(), before);
        EXPECT_EQ(capture.pending(), Changes{});
    }

    // The engine's insert under the same read-only share goes through and gets its metadata row.
    capture.engineWrite("INSERT INTO \"children\" (\"id\", \"parentID\") VALUES ('c1', 'p1')");
    EXPECT_EQ(capture
                  .rows("SELECT \"recordName\" FROM \"tessmoor_icloud_metadata\" WHERE "
                        "\"recordName\" = 'c1:children'")
                  .size(),
              1u);
}

TEST_F(CaptureTest, RecordNamesTheCloudWouldRefuseAbortTheApplicationsWrite) {
    // The record name is the key, ":" and "lockEvents": 11 bytes more than the key.
    struct Case {
        std::string key;
        bool refused;
    };
    const Case cases[] = {
        {std::string(244, 'a'), false},  // 255 bytes
        {std::string(245, 'b'), true},   // 256 bytes
        {"_leading", true},
        {"\xc3\xa9", true},  // "é"
        {"", true},          // ":lockEvents", whose key other devices cannot find
        {"plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // None of the keys contains a single quote, so plain concatenation still forms valid SQL.
        const std::string insert = "INSERT INTO \"lockEvents\" VALUES ('" + c.key + "', 'locked')";
        const std::string count =
            "SELECT count(*) FROM \"tessmoor_icloud_metadata\" WHERE \"recordPrimaryKey\" = '" +
            c.key + "'";
        if (c.refused) {
            // A refused insert aborts with the trigger constraint code and the invalid-name
            // message, and leaves no metadata row.
            const auto error = thrownDatabaseError([&] { capture.appWrite(insert); });
            EXPECT_EQ(error.extendedResultCode, kConstraintTrigger);
            EXPECT_EQ(error.message(), tessmoor::kInvalidRecordNameErrorMessage);
            EXPECT_EQ(capture.rows(count), (Rows{{DatabaseValue(0)}}));
            // The engine's own records skip the check.
            capture.engineWrite(insert);
        } else {
            capture.appWrite(insert);
        }
        // Either way one row exists by now: from the accepted app insert, or from the engine's
        // insert after a refusal.
        EXPECT_EQ(capture.rows(count), (Rows{{DatabaseValue(1)}}));
    }
}

// ---- Zones and deletions across a tree ----

TEST_F(CaptureTest, AMovedRootTakesItsWholeSubtreeToTheNewZone) {
    // All four records get server copies archived in the default zone before the root moves.
    capture.engineWrite(kTree);
    const std::vector<std::string> tree{"c1:children", "c2:children", "g1:grandchildren",
                                        "p1:parents"};
    for (const auto& name : tree) storeServerRecord(capture, name, kDefaultZone);

    // The update binds kNewZone, which the expectations below show the root and its whole subtree
    // taking.
    capture.appWrite("UPDATE \"parents\" SET \"title\" = 'moved'", kNewZone);

    // The server copies go with the old zone; the values they held stay for the merge.
    EXPECT_EQ(capture.rows("SELECT \"recordName\", \"zoneName\", \"lastKnownServerRecord\", "
                           "\"_lastKnownServerRecordAllFields\" IS NOT NULL FROM "
                           "\"tessmoor_icloud_metadata\" ORDER BY \"recordName\""),
              (Rows{{DatabaseValue(tree[0]), DatabaseValue("newZone"), {}, DatabaseValue(1)},
                    {DatabaseValue(tree[1]), DatabaseValue("newZone"), {}, DatabaseValue(1)},
                    {DatabaseValue(tree[2]), DatabaseValue("newZone"), {}, DatabaseValue(1)},
                    {DatabaseValue(tree[3]), DatabaseValue("newZone"), {}, DatabaseValue(1)}}));

    // Every record is deleted in the old zone before any is saved in the new one.
    const auto pending = capture.pending();
    // Splits the queue at its first save; the comparisons below then require that every entry
    // before it is a deletion and every entry from it on is a save.
    const auto firstSave =
        std::find_if(pending.begin(), pending.end(), [](const ck::PendingRecordZoneChange& c) {
            return c.kind() == ck::PendingRecordZoneChange::Kind::saveRecord;
        });
    Changes deletions(pending.begin(), firstSave);
    Changes saves(firstSave, pending.end());
    // Order within each group is not asserted, so both are sorted by record name; tree is already
    // in that order, so the expected lists match once sorted.
    const auto byName = [](const ck::PendingRecordZoneChange& a,
                           const ck::PendingRecordZoneChange& b) {
        return a.recordID().recordName() < b.recordID().recordName();
    };
    std::sort(deletions.begin(), deletions.end(), byName);
    std::sort(saves.begin(), saves.end(), byName);
    Changes expectedDeletions, expectedSaves;
    for (const auto& name : tree) {
        expectedDeletions.push_back(deletion(name, kDefaultZone));
        expectedSaves.push_back(save(name, kNewZone));
    }
    EXPECT_EQ(deletions, expectedDeletions);
    EXPECT_EQ(saves, expectedSaves);
}

// None of c1, g1 or p1 has a server copy except p1's, archived in kServerZone.
TEST_F(CaptureTest, AChildWithoutServerRecordIsDeletedInItsRootsServerZone) {
    capture.engineWrite(R"sql(
        INSERT INTO "parents" ("id") VALUES ('p1');
        INSERT INTO "children" ("id", "parentID") VALUES ('c1', 'p1');
        INSERT INTO "grandchildren" ("id", "childID") VALUES ('g1', 'c1');
    )sql");
    storeServerRecord(capture, "p1:parents", kServerZone);

    capture.appWrite("DELETE FROM \"grandchildren\"");

    // g1 has no server copy of its own, so its deletion goes to the zone of its root's server
    // copy, not to the zone in its metadata.
    EXPECT_EQ(capture.pending(), (Changes{deletion("g1:grandchildren", kServerZone)}));
}

// n1 is a private note whose foreign key to p1 blocks deleting the parent.
TEST_F(CaptureTest, ADeleteRefusedAtStatementEndLeavesNothingBehind) {
    capture.engineWrite(R"sql(
        INSERT INTO "parents" ("id") VALUES ('p1');
        INSERT INTO "children" ("id", "parentID") VALUES ('c1', 'p1');
        INSERT INTO "privateNotes" ("id", "parentID") VALUES ('n1', 'p1');
    )sql");
    const auto before = capture.metadata();

    // The error is caught inside the pool write, so that write still completes.
    capture.pool->write([&](db::Database& db) {
        // The private note's key to its parent has no action: SQLite refuses the delete once
        // the statement, cascade and triggers included, has run.
        const auto error = thrownDatabaseError([&] { db.execute("DELETE FROM \"parents\""); });
        EXPECT_EQ(error.extendedResultCode, kConstraintForeignKey);
    });

    // Metadata, the pending queue and the parked changes are all as before: the refused
    // statement's trigger effects went with it.
    EXPECT_EQ(capture.metadata(), before);
    EXPECT_EQ(capture.pending(), Changes{});
    EXPECT_EQ(capture.metadatabase->read(
                  [](db::Database& db) { return tessmoor::readParkedChanges(db).changes; }),
              Changes{});
}

// ---- Row sources on a real tree ----

TEST_F(CaptureTest, TreeWalksFollowTheParentLinks) {
    capture.engineWrite(kTree);
    // Wraps a CTE in WITH ... SELECT * ordered by the first two columns, so row order does not
    // depend on the walk.
    const auto walk = [&](const std::string& clause, const std::string& name) {
        return capture.rows("WITH " + clause + " SELECT * FROM \"" + name + "\" ORDER BY 1, 2");
    };
    const DatabaseValue null;
    // A NULL start yields no rows, a child of the root yields two and the root itself yields one.
    EXPECT_EQ(walk(tessmoor::rootSharesCTE("NULL", "NULL"), "rootShares"), Rows{});
    EXPECT_EQ(walk(tessmoor::rootSharesCTE("'c1'", "'children'"), "rootShares"),
              (Rows{{null, null}, {DatabaseValue("p1:parents"), null}}));
    EXPECT_EQ(walk(tessmoor::rootSharesCTE("'p1'", "'parents'"), "rootShares"),
              (Rows{{null, null}}));
    // From p1, every descendant appears paired with its parent, and p1 itself appears with a NULL
    // parent; from the leaf g1, only g1 appears.
    EXPECT_EQ(walk(tessmoor::descendantMetadatasCTE("'p1:parents'"), "descendantMetadatas"),
              (Rows{{DatabaseValue("c1:children"), DatabaseValue("p1:parents")},
                    {DatabaseValue("c2:children"), DatabaseValue("p1:parents")},
                    {DatabaseValue("g1:grandchildren"), DatabaseValue("c1:children")},
                    {DatabaseValue("p1:parents"), null}}));
    EXPECT_EQ(walk(tessmoor::descendantMetadatasCTE("'g1:grandchildren'"), "descendantMetadatas"),
              (Rows{{DatabaseValue("g1:grandchildren"), null}}));
    // From g1 the walk lists g1, c1 and p1 with their parent names, and the third column is NULL
    // for all of them in this tree.
    EXPECT_EQ(walk(tessmoor::ancestorMetadatasCTE("'g1:grandchildren'"), "ancestorMetadatas"),
              (Rows{{DatabaseValue("c1:children"), DatabaseValue("p1:parents"), null},
                    {DatabaseValue("g1:grandchildren"), DatabaseValue("c1:children"), null},
                    {DatabaseValue("p1:parents"), null, null}}));
    EXPECT_EQ(walk(tessmoor::ancestorMetadatasCTE("'p1:parents'"), "ancestorMetadatas"),
              (Rows{{DatabaseValue("p1:parents"), null, null}}));
}

// A RecordWithRoot with its records told by their IDs.
struct RecordWithRootIDs {
    std::optional<std::string> parentRecordName;
    std::string recordName;
    std::optional<ck::RecordID> lastKnownServerRecord;
    std::string rootRecordName;
    std::optional<ck::RecordID> rootLastKnownServerRecord;
    friend bool operator==(const RecordWithRootIDs&, const RecordWithRootIDs&) = default;
};

TEST_F(CaptureTest, RecordsWithRootsStartAtTheNamedRootsOnly) {
    capture.engineWrite(R"sql(
        INSERT INTO "parents" ("id") VALUES ('p1');
        INSERT INTO "children" ("id", "parentID") VALUES ('c1', 'p1');
        INSERT INTO "grandchildren" ("id", "childID") VALUES ('g1', 'c1');
        INSERT INTO "lockEvents" VALUES ('e1', 'locked');
    )sql");
    // Only p1 and c1 get server copies, in kServerZone; g1 and e1 have none.
    storeServerRecord(capture, "p1:parents", kServerZone);
    storeServerRecord(capture, "c1:children", kServerZone);

    const auto fetch = [&](const std::vector<ck::RecordID>& ids) {
        const auto statement =
            sql::QueryFragment("WITH ")
                .append(tessmoor::recordWithRootsCTE(ids))
                .append(" SELECT * FROM \"recordWithRoots\" ORDER BY \"recordName\"");
        return capture.pool->write([&](db::Database& db) {
            return tessmoor::fetchAllTableRows<tessmoor::RecordWithRoot>(db, statement);
        });
    };
    // Maps a missing record to nullopt and a present one to its ID.
    const auto name = [](const std::shared_ptr<ck::Record>& record) {
        return record ? std::optional(record->recordID()) : std::nullopt;
    };
    const auto described = [&](const std::vector<tessmoor::RecordWithRoot>& rows) {
        std::vector<RecordWithRootIDs> result;
        for (const auto& row : rows) {
            result.push_back({row.parentRecordName, row.recordName, name(row.lastKnownServerRecord),
                              row.rootRecordName, name(row.rootLastKnownServerRecord)});
        }
        return result;
    };
    const ck::RecordID p1("p1:parents", kServerZone);
    const ck::RecordID c1("c1:children", kServerZone);

    // The IDs name rows in the default zone, yet the server copies report kServerZone. g1 has no
    // copy but inherits root p1's, while e1 is its own root.
    EXPECT_EQ(described(fetch({ck::RecordID("p1:parents", kDefaultZone),
                               ck::RecordID("e1:lockEvents", kDefaultZone)})),
              (std::vector<RecordWithRootIDs>{
                  {"p1:parents", "c1:children", c1, "p1:parents", p1},
                  {std::nullopt, "e1:lockEvents", std::nullopt, "e1:lockEvents", std::nullopt},
                  {"c1:children", "g1:grandchildren", std::nullopt, "p1:parents", p1},
                  {std::nullopt, "p1:parents", p1, "p1:parents", p1},
              }));
    // Starting at c1, which is not a root, gives nothing, and an empty list gives nothing.
    EXPECT_TRUE(fetch({ck::RecordID("c1:children", kDefaultZone)}).empty());
    EXPECT_TRUE(fetch({}).empty());
}

// ---- Installing and dropping ----

TEST_F(CaptureTest, OnlyTheWriterCarriesTheCapture) {
    // Temporary triggers live in sqlite_temp_schema, so they are visible only on the connection
    // that made them.
    const auto triggerNames = [](db::Database& db) {
        return schematest::fetchRows(
            db, "SELECT \"name\" FROM sqlite_temp_schema WHERE \"type\" = 'trigger' ORDER BY 1");
    };
    const auto settings = [](db::Database& db) {
        return schematest::fetchRows(db,
                                     "SELECT * FROM pragma_recursive_triggers, "
                                     "pragma_temp_store");
    };
    // recursive_triggers off (0) and temp_store 2, which is MEMORY.
    const Rows expectedSettings{{DatabaseValue(0), DatabaseValue(2)}};

    Rows expectedNames;
    for (const auto& trigger : tessmoor::metadataTriggers()) {
        expectedNames.push_back({DatabaseValue(trigger.name)});
    }
    // Expected are the metadata triggers plus each configured table's triggers, sorted by name to
    // match ORDER BY 1; std::get assumes each name is stored as text.
    for (const auto& table : InstalledCapture::configuration().tables) {
        for (const auto& name : tessmoor::tableTriggerNames(table.name)) {
            expectedNames.push_back({DatabaseValue(name)});
        }
    }
    std::sort(expectedNames.begin(), expectedNames.end(), [](const Row& a, const Row& b) {
        return std::get<std::string>(a[0].storage()) < std::get<std::string>(b[0].storage());
    });

    // Installing again keeps one of each.
    capture.userDatabase->write([&](db::Database& db) {
        // Installs a second time on top of the install done by InstalledCapture.
        tessmoor::installCapture(db, InstalledCapture::configuration(), capture.target);
    });
    capture.pool->write([&](db::Database& db) {
        EXPECT_EQ(triggerNames(db), expectedNames);
        EXPECT_EQ(settings(db), expectedSettings);
    });
    // Reader connections share the settings but have neither the triggers nor the attachment.
    capture.pool->read([&](db::Database& db) {
        EXPECT_EQ(triggerNames(db), Rows{});
        EXPECT_EQ(settings(db), expectedSettings);
        EXPECT_EQ(schematest::fetchRows(db,
                                        "SELECT count(*) FROM pragma_database_list WHERE "
                                        "\"name\" = 'tessmoor_icloud'"),
                  (Rows{{DatabaseValue(0)}}));
    });
}

TEST_F(CaptureTest, TheSchemaKeepsEachTriggerAsCreated) {
    const auto stored = [&](const std::string& name) {
        return capture.rows("SELECT \"sql\" FROM sqlite_temp_schema WHERE \"name\" = '" + name +
                            "'");
    };
    // The test expects the stored text to be createSQL minus "TEMPORARY " and "IF NOT EXISTS ";
    // each createSQL must contain both, or erase at npos throws std::out_of_range.
    const auto asStored = [](std::string sql) {
        for (const std::string_view words : {"TEMPORARY ", "IF NOT EXISTS "}) {
            sql.erase(sql.find(words), words.size());
        }
        return Rows{{DatabaseValue(sql)}};
    };
    auto triggers = tessmoor::metadataTriggers();
    const auto configuration = InstalledCapture::configuration();
    for (const auto& table : configuration.tables) {
        // Builds the table triggers from the same configuration that InstalledCapture installed.
        const auto built = tessmoor::buildTableTriggers(table, configuration.defaultZone,
                                                        configuration.privateTableNames);
        triggers.insert(triggers.end(), built.begin(), built.end());
    }
    for (const auto& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        EXPECT_EQ(stored(trigger.name), asStored(trigger.createSQL()));
    }
}

TEST(CaptureInstall, RefusesAConnectionThatFiresTriggersRecursively) {
    // No tables are configured, so dropping with an empty list leaves the temporary schema empty
    // before recursion is turned on.
    InstalledCapture capture(temporaryPath("recursive"),
                             {.tables = {}, .defaultZone = kDefaultZone});
    const std::vector<std::string> none;
    capture.pool->write([&](db::Database& db) { tessmoor::dropCaptureTriggers(db, none); });
    capture.pool->writeWithoutTransaction(
        [](db::Database& db) { db.execute("PRAGMA recursive_triggers = ON"); });

    // Install must throw RecursiveTriggersEnabled on this connection.
    EXPECT_THROW(capture.userDatabase->write([&](db::Database& db) {
        tessmoor::installCapture(db, InstalledCapture::configuration(), capture.target);
    }),
                 tessmoor::RecursiveTriggersEnabled);

    capture.pool->writeWithoutTransaction(
        [](db::Database& db) { db.execute("PRAGMA recursive_triggers = OFF"); });
    // With recursion off again, the temporary schema is still empty, so the refused install left
    // no trigger behind.
    EXPECT_EQ(capture.rows("SELECT count(*) FROM sqlite_temp_schema"), (Rows{{DatabaseValue(0)}}));
}

// The CREATE and DROP statements that `body` runs on `db`, in order.
std::vector<std::string> triggerStatements(db::Database& db, const std::function<void()>& body) {
    std::vector<std::string> statements;
    // For SQLITE_TRACE_STMT the fourth argument is the statement text; only CREATE and DROP
    // statements are kept.
    const auto trace = [](unsigned, void* context, void*, void* text) -> int {
        const std::string sql(static_cast<const char*>(text));
        if (sql.starts_with("CREATE") || sql.starts_with("DROP")) {
            static_cast<std::vector<std::string>*>(context)->push_back(sql);
        }
        return 0;
    };
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, trace, &statements);
    try {
        body();
    } catch (...) {
        // The trace is removed on the error path too, so a later statement does not write into the
        // returned vector after it is gone.
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
        throw;
    }
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    return statements;
}

TEST(CaptureInstall, CreatesAndDropsInOrder) {
    // children reuses the parent foreign key of the second table in InstalledCapture's
    // configuration.
    const tessmoor::CaptureConfiguration configuration{
        .tables = {{"parents", "id", std::nullopt},
                   {"children", "id",
                    InstalledCapture::configuration().tables[1].parentForeignKey}},
        .defaultZone = kDefaultZone};
    InstalledCapture capture(temporaryPath("order"), {.tables = {}, .defaultZone = kDefaultZone});
    const std::vector<std::string> none;
    const std::vector<std::string> tables{"parents", "children"};
    std::vector<std::string> created;
    capture.userDatabase->write([&](db::Database& db) {
        // Clears the metadata triggers that the fixture installed, so this install creates every
        // trigger afresh.
        tessmoor::dropCaptureTriggers(db, none);
        created = triggerStatements(
            db, [&] { tessmoor::installCapture(db, configuration, capture.target); });
    });
    std::vector<std::string> createdNames;
    for (const auto& sql : created) {
        // Takes the text between the first two double quotes, which works because none of these
        // names contains a quote.
        const auto start = sql.find('"') + 1;
        createdNames.push_back(sql.substr(start, sql.find('"', start) - start));
    }
    // Metadata triggers come first, then each table in configuration order, and each table in the
    // same five-step order.
    EXPECT_EQ(createdNames, (std::vector<std::string>{
                                "tessmoor_icloud_after_insert_on_tessmoor_icloud_metadata",
                                "tessmoor_icloud_after_zone_update_on_tessmoor_icloud_metadata",
                                "tessmoor_icloud_after_update_on_tessmoor_icloud_metadata",
                                "tessmoor_icloud_after_delete_on_tessmoor_icloud_metadata",
                                "tessmoor_icloud_after_insert_on_parents",
                                "tessmoor_icloud_after_update_on_parents",
                                "tessmoor_icloud_after_delete_on_parents_from_user",
                                "tessmoor_icloud_after_delete_on_parents_from_sync_engine",
                                "tessmoor_icloud_after_primary_key_change_on_parents",
                                "tessmoor_icloud_after_insert_on_children",
                                "tessmoor_icloud_after_update_on_children",
                                "tessmoor_icloud_after_delete_on_children_from_user",
                                "tessmoor_icloud_after_delete_on_children_from_sync_engine",
                                "tessmoor_icloud_after_primary_key_change_on_children",
                            }));

    std::vector<std::string> dropped;
    capture.userDatabase->write([&](db::Database& db) {
        dropped = triggerStatements(db, [&] { tessmoor::dropCaptureTriggers(db, tables); });
    });
    // Drops run in exact reverse of creation: tables last to first, then the metadata triggers.
    EXPECT_EQ(
        dropped,
        (std::vector<std::string>{
            R"sql(DROP TRIGGER "tessmoor_icloud_after_primary_key_change_on_children")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_delete_on_children_from_sync_engine")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_delete_on_children_from_user")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_update_on_children")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_insert_on_children")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_primary_key_change_on_parents")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_delete_on_parents_from_sync_engine")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_delete_on_parents_from_user")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_update_on_parents")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_insert_on_parents")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_delete_on_tessmoor_icloud_metadata")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_update_on_tessmoor_icloud_metadata")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_zone_update_on_tessmoor_icloud_metadata")sql",
            R"sql(DROP TRIGGER "tessmoor_icloud_after_insert_on_tessmoor_icloud_metadata")sql",
        }));
    EXPECT_EQ(capture.rows("SELECT count(*) FROM sqlite_temp_schema"), (Rows{{DatabaseValue(0)}}));
}

TEST_F(CaptureTest, DroppingATriggerThatIsMissingFailsAndTheWriteKeepsThemAll) {
    const auto triggers = [&] { return capture.rows("SELECT \"name\" FROM sqlite_temp_schema"); };
    const auto before = triggers();
    // Dropped from the last table to the first: "missing" comes last, after the others went.
    const std::vector<std::string> tables{"missing", "parents", "lockEvents"};
    const auto error = thrownDatabaseError([&] {
        capture.userDatabase->write(
            [&](db::Database& db) { tessmoor::dropCaptureTriggers(db, tables); });
    });
    // The message must contain "no such trigger".
    EXPECT_NE(error.message().find("no such trigger"), std::string::npos) << error.message();
    EXPECT_EQ(triggers(), before);
}

TEST(CaptureInstall, DeveloperNamesWithQuotesAreCaptured) {
    // Quotes appear in the table, column and zone names; the DDL below doubles each double quote
    // inside the identifiers.
    const tessmoor::CaptureConfiguration configuration{
        .tables = {{"we\"ird'name", "i\"d", std::nullopt}},
        .defaultZone = ck::RecordZoneID("z'one")};
    InstalledCapture capture(
        temporaryPath("quotes"), configuration,
        R"sql(CREATE TABLE "we""ird'name" ("i""d" TEXT PRIMARY KEY NOT NULL, "v" TEXT))sql");
    const ck::RecordZoneID zone("z'one");

    // The key k'1 is inserted, renamed to k2, then deleted.
    capture.appWrite(R"sql(INSERT INTO "we""ird'name" VALUES ('k''1', 'a'))sql");
    capture.appWrite(R"sql(UPDATE "we""ird'name" SET "i""d" = 'k2')sql");
    capture.appWrite(R"sql(DELETE FROM "we""ird'name")sql");

    // Both keys end up deleted with the quotes kept intact, and the queue holds both saves before
    // both deletions.
    EXPECT_EQ(capture.metadata(),
              (Rows{deletedRow("k'1:we\"ird'name", zone), deletedRow("k2:we\"ird'name", zone)}));
    EXPECT_EQ(capture.pending(),
              (Changes{save("k'1:we\"ird'name", zone), save("k2:we\"ird'name", zone),
                       deletion("k'1:we\"ird'name", zone), deletion("k2:we\"ird'name", zone)}));
    const std::vector<std::string> tables{"we\"ird'name"};
    // Dropping the quoted table's triggers must also succeed.
    capture.userDatabase->write(
        [&](db::Database& db) { tessmoor::dropCaptureTriggers(db, tables); });
}

}  // namespace
}  // namespace metadatatest
