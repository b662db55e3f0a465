#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/cloudkit/Asset.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/RecordType.h"
#include "tests/tessmoor/engine/CatchUpFixture.h"
#include "tests/tessmoor/metadata/RecordingTarget.h"

using ck::PendingRecordZoneChange;
using enginetest::CatchUpEngine;
using enginetest::currentRecordType;
using enginetest::rowRecord;
using tessmoor::RecordType;
using tessmoor::RecordTypesByName;

namespace {

const ck::RecordZoneID kOwnZone{std::string(tessmoor::kDefaultZoneName)};
const ck::RecordZoneID kOthersZone{"theirZone", "_someoneElse"};

PendingRecordZoneChange save(const std::string& name, const ck::RecordZoneID& zone = kOwnZone) {
    return PendingRecordZoneChange::saveRecord(ck::RecordID(name, zone));
}
PendingRecordZoneChange deletion(const std::string& name, const ck::RecordZoneID& zone = kOwnZone) {
    return PendingRecordZoneChange::deleteRecord(ck::RecordID(name, zone));
}

std::vector<RecordType> currentRecordTypes(CatchUpEngine& fixture) {
    return fixture.currentRecordTypes();
}

RecordTypesByName storedRecordTypes(CatchUpEngine& fixture) {
    return fixture.storedRecordTypes();
}

// The stored form of `table` before `columns` were added: another CREATE text, and no
// description of those columns.
RecordType before(RecordType current, const std::vector<std::string>& columns) {
    current.schema = "CREATE TABLE \"" + current.tableName + "\" (an older shape)";
    std::erase_if(current.tableInfo, [&](const tessmoor::TableInfo& info) {
        return std::find(columns.begin(), columns.end(), info.name) != columns.end();
    });
    return current;
}

void park(CatchUpEngine& fixture, const std::vector<PendingRecordZoneChange>& changes) {
    fixture.engine->userDatabase().write(
        [&](db::Database& db) { tessmoor::insertParkedChanges(db, changes); });
}

// Handing over parked changes.

TEST(CatchUpHandOver, ParkedChangesReachTheirEnginesInParkedOrderOnlyWhileTheyRun) {
    const std::vector<PendingRecordZoneChange> parked = {
        save("a:lockEvents"), deletion("b:lockEvents", kOthersZone), deletion("c:lockEvents"),
        save("d:lockEvents", kOthersZone), save("e:lockEvents")};
    struct Case {
        bool running;
        std::vector<PendingRecordZoneChange> privatePending;
        std::vector<PendingRecordZoneChange> sharedPending;
        std::vector<PendingRecordZoneChange> stillParked;
    };
    const Case cases[] = {
        {true,
         {save("a:lockEvents"), deletion("c:lockEvents"), save("e:lockEvents")},
         {deletion("b:lockEvents", kOthersZone), save("d:lockEvents", kOthersZone)},
         {}},
        // Stopped in the middle of a start: nothing takes them, so they wait for the next.
        {false, {}, {}, parked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running ? "running" : "stopped");
        CatchUpEngine fixture({}, c.running ? "running.sqlite" : "stopped.sqlite");
        park(fixture, parked);
        metadatatest::RecordingTarget target;
        target.start();
        const auto everyType = tessmoor::recordTypesByName(currentRecordTypes(fixture));
        if (!c.running) target.stop();
        tessmoor::handOverPendingChanges(fixture.catchUp(&target), everyType, everyType);
        EXPECT_EQ(target.everyPendingChange().size(),
                  c.privatePending.size() + c.sharedPending.size());
        if (c.running) {
            EXPECT_EQ(target.privatePending(), c.privatePending);
            EXPECT_EQ(target.sharedPending(), c.sharedPending);
        }
        EXPECT_EQ(fixture.parkedChanges(), c.stillParked);
    }
}

TEST(CatchUpHandOver, UndecodableParkedChangeChangesNothing) {
    CatchUpEngine fixture(R"(INSERT INTO "lockEvents" ("id", "deviceName") VALUES ('a', 'mac');)");
    park(fixture, {save("x:lockEvents")});
    fixture.engine->userDatabase().write([](db::Database& db) {
        db.execute(R"(INSERT INTO "tessmoor_icloud_pendingRecordZoneChanges" VALUES (X'00'))");
    });
    metadatatest::RecordingTarget target;
    target.start();
    const auto current = tessmoor::recordTypesByName(currentRecordTypes(fixture));
    EXPECT_ANY_THROW(tessmoor::handOverPendingChanges(fixture.catchUp(&target), {}, current));
    EXPECT_TRUE(target.calls().empty());
    EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_pendingRecordZoneChanges")"),
              2);
    EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
}

// New tables and unchanged ones.

TEST(CatchUpTables, TouchStatementText) {
    struct Case {
        std::string table;
        std::string key;
        std::string sql;
    };
    const Case cases[] = {
        {"lockEvents", "id", R"(UPDATE "lockEvents" SET "id" = "id")"},
        {R"(odd"table)", R"(k"ey)", R"(UPDATE "odd""table" SET "k""ey" = "k""ey")"},
    };
    for (const auto& c : cases) {
        const tessmoor::SynchronizableTable table(
            typeid(c),
            sql::TableDescription{.name = c.table,
                                  .columns = {{.name = c.key, .kind = sql::ColumnKind::text}},
                                  .primaryKey = c.key});
        EXPECT_EQ(tessmoor::touchAllRowsStatement(table).sql(), c.sql);
    }
}

TEST(CatchUpTables, RowsOfNewTablesAreQueuedOnceParentsFirstAndTheirTypesStored) {
    CatchUpEngine fixture(R"(
        INSERT INTO "lockEvents" ("id", "deviceName") VALUES ('e1', 'mac'), ('e2', 'mac');
        INSERT INTO "devices" ("id") VALUES ('d1');
        INSERT INTO "sessions" ("id", "deviceID") VALUES ('s1', 'd1');)");
    metadatatest::RecordingTarget target;
    target.start();
    const auto current = currentRecordTypes(fixture);
    tessmoor::catchUp(fixture.catchUp(&target), storedRecordTypes(fixture), current);

    const std::vector<PendingRecordZoneChange> queued = {
        save("d1:devices"), save("s1:sessions"), save("e1:lockEvents"), save("e2:lockEvents")};
    EXPECT_EQ(target.privatePending(), queued);
    EXPECT_TRUE(target.sharedPending().empty());
    EXPECT_TRUE(fixture.parkedChanges().empty());
    EXPECT_EQ(storedRecordTypes(fixture), tessmoor::recordTypesByName(current));

    // The next start finds every type stored: no row is touched again (their times stay),
    // and the saves the server has not acknowledged yet are queued again, each once.
    const auto timesAfterFirstStart =
        fixture.texts(R"(SELECT "recordName" || ' ' || "userModificationTime"
                         FROM "tessmoor_icloud_metadata" ORDER BY "recordName")");
    tessmoor::catchUp(fixture.catchUp(&target), storedRecordTypes(fixture), current);
    EXPECT_EQ(fixture.texts(R"(SELECT "recordName" || ' ' || "userModificationTime"
                               FROM "tessmoor_icloud_metadata" ORDER BY "recordName")"),
              timesAfterFirstStart);
    EXPECT_EQ(target.privatePending(), queued);
    EXPECT_TRUE(fixture.parkedChanges().empty());
}

TEST(CatchUpTables, UnchangedSchemaIsNeitherTouchedNorBackFilledButItsTypeIsWrittenAgain) {
    CatchUpEngine fixture(
        R"(INSERT INTO "lockEvents" ("id", "deviceName", "state") VALUES ('e1', 'mac', 1);)");
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    // Same CREATE text, but a column set that would make "state" new if it were compared.
    stored.at("lockEvents") = before(stored.at("lockEvents"), {"state"});
    stored.at("lockEvents").schema = currentRecordType(*fixture.database, "lockEvents").schema;
    fixture.engine->userDatabase().write([&](db::Database& db) {
        tessmoor::executeStatement(
            db, sql::Insert(RecordType::tableDescription()).record(stored.at("lockEvents")));
    });
    auto record = rowRecord("lockEvents", "e1");
    tessmoor::setRecordFieldValue(*record, "e1", "id", 100);
    tessmoor::setRecordFieldValue(*record, "mac", "deviceName", 100);
    tessmoor::setRecordFieldValue(*record, std::int64_t{9}, "state", 100);
    fixture.storeServerRecord(record);

    metadatatest::RecordingTarget target;
    target.start();
    tessmoor::catchUp(fixture.catchUp(&target), stored, current);

    // The row's state differs from the server's copy: a local edit, sent, never overwritten.
    EXPECT_EQ(target.privatePending(), std::vector{save("e1:lockEvents")});
    EXPECT_EQ(fixture.texts(R"(SELECT "state" FROM "lockEvents")"), std::vector<std::string>{"1"});
    EXPECT_EQ(storedRecordTypes(fixture).at("lockEvents"),
              currentRecordType(*fixture.database, "lockEvents"));
}

// Back-filling added columns.

TEST(CatchUpBackfill, StatementOfTheAgentsTable) {
    CatchUpEngine fixture;
    auto record = rowRecord("lockEvents", "e1");
    tessmoor::setRecordFieldValue(*record, "e1", "id", 100);
    tessmoor::setRecordFieldValue(*record, "mac", "deviceName", 100);
    tessmoor::setRecordFieldValue(*record, std::int64_t{2}, "state", 100);
    // The key counts as new when its description changed; it is inserted, never assigned.
    const std::vector<std::string> columns = {"id", "state"};
    const auto statement = tessmoor::backfillRecordStatement(
        record, enginetest::lockEventsTable().description(), columns, *fixture.engine->container(),
        *fixture.engine->dataManager());
    EXPECT_EQ(statement.sql(),
              R"(INSERT INTO "lockEvents" ("id", "deviceName", "localUser", "state", "occurredAt"))"
              R"( VALUES (?, ?, ?, ?, ?) ON CONFLICT("id") DO UPDATE SET  "state" = ?)");
    const std::vector<sql::QueryBinding> bindings = {std::string("e1"),   std::string("mac"),
                                                     sql::QueryBinding(), std::int64_t{2},
                                                     sql::QueryBinding(), std::int64_t{2}};
    EXPECT_EQ(statement.bindings(), bindings);

    // Several new columns are assigned in the table's order, whatever order the sets keep.
    const auto current = currentRecordType(*fixture.database, "lockEvents");
    const auto stored = before(current, {"occurredAt", "localUser"});
    const auto added =
        tessmoor::newColumns(enginetest::lockEventsTable().description(), &stored, current);
    EXPECT_EQ(added, (std::vector<std::string>{"localUser", "occurredAt"}));
    tessmoor::setRecordFieldValue(*record, "ana", "localUser", 100);
    tessmoor::setRecordFieldValue(*record, foundation::Date(0), "occurredAt", 100);
    EXPECT_EQ(tessmoor::backfillRecordStatement(record, enginetest::lockEventsTable().description(),
                                                added, *fixture.engine->container(),
                                                *fixture.engine->dataManager())
                  .sql(),
              R"(INSERT INTO "lockEvents" ("id", "deviceName", "localUser", "state", "occurredAt"))"
              R"( VALUES (?, ?, ?, ?, ?) ON CONFLICT("id") DO UPDATE SET  "localUser" = ?,)"
              R"("occurredAt" = ?)");

    // Without a time for any new column there is nothing to write.
    EXPECT_TRUE(tessmoor::backfillRecordStatement(
                    rowRecord("lockEvents", "e2"), enginetest::lockEventsTable().description(),
                    columns, *fixture.engine->container(), *fixture.engine->dataManager())
                    .isEmpty());
}

TEST(CatchUpBackfill, NewColumnTakesTheValuesOfRecordsThatCarryItsTime) {
    CatchUpEngine fixture(R"(
        INSERT INTO "lockEvents" ("id", "deviceName", "state") VALUES ('timed', 'local', NULL),
                                                                     ('untimed', 'local', 7);)");
    struct Row {
        std::string key;
        bool timed;
        std::int64_t state;
    };
    // "timed" gets the record's state and keeps its own device name; "untimed" holds a value
    // without a time and stays as it is; "absent" has no row and is inserted whole.
    const Row rows[] = {{"timed", true, 5}, {"untimed", false, 9}, {"absent", true, 3}};
    for (const auto& row : rows) {
        auto record = rowRecord("lockEvents", row.key);
        tessmoor::setRecordFieldValue(*record, row.key, "id", 100);
        tessmoor::setRecordFieldValue(*record, "cloud", "deviceName", 100);
        if (row.timed) {
            tessmoor::setRecordFieldValue(*record, row.state, "state", 100);
        } else {
            record->setEncryptedValue("state", row.state);
        }
        fixture.storeServerRecord(record);
    }
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    stored.at("lockEvents") = before(stored.at("lockEvents"), {"state"});

    tessmoor::backfillChangedTables(fixture.catchUp(nullptr), stored,
                                    tessmoor::recordTypesByName(current));

    EXPECT_EQ(fixture.texts(R"(SELECT "id" || ' ' || "deviceName" || ' ' || ifnull("state", 'NULL')
                               FROM "lockEvents" ORDER BY "id")"),
              (std::vector<std::string>{"absent cloud 3", "timed local 5", "untimed local 7"}));
}

// A row deleted here whose deletion is not sent yet keeps its server copy until the
// deletion goes out; filling a new column from that copy must not bring the row back.
TEST(CatchUpBackfill, ARowDeletedHereStaysDeleted) {
    CatchUpEngine fixture;
    auto record = rowRecord("lockEvents", "gone");
    tessmoor::setRecordFieldValue(*record, "gone", "id", 100);
    tessmoor::setRecordFieldValue(*record, "cloud", "deviceName", 100);
    tessmoor::setRecordFieldValue(*record, std::int64_t{5}, "state", 100);
    fixture.storeServerRecord(record);
    fixture.engine->userDatabase().write([](db::Database& db) {
        db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "_isDeleted" = 1)");
    });
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    stored.at("lockEvents") = before(stored.at("lockEvents"), {"state"});

    tessmoor::backfillChangedTables(fixture.catchUp(nullptr), stored,
                                    tessmoor::recordTypesByName(current));

    EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "lockEvents")"), 0);
    EXPECT_EQ(fixture.texts(R"(SELECT "_isDeleted" FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"1"});
}

TEST(CatchUpBackfill, RecordLackingARequiredColumnEndsTheBackfillKeepingEarlierRecords) {
    CatchUpEngine fixture;
    const std::vector<std::pair<std::string, bool>> records = {
        {"first", true}, {"nameless", false}, {"last", true}};
    for (const auto& [key, named] : records) {
        auto record = rowRecord("lockEvents", key);
        tessmoor::setRecordFieldValue(*record, key, "id", 100);
        if (named) tessmoor::setRecordFieldValue(*record, "mac", "deviceName", 100);
        tessmoor::setRecordFieldValue(*record, std::int64_t{1}, "state", 100);
        fixture.storeServerRecord(record);
    }
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    stored.at("lockEvents") = before(stored.at("lockEvents"), {"state"});

    EXPECT_THROW(tessmoor::backfillChangedTables(fixture.catchUp(nullptr), stored,
                                                 tessmoor::recordTypesByName(current)),
                 db::DatabaseError);
    EXPECT_EQ(fixture.texts(R"(SELECT "id" FROM "lockEvents")"), std::vector<std::string>{"first"});
}

TEST(CatchUpBackfill, AssetColumnsComeFromTheServersCopy) {
    CatchUpEngine fixture(R"(
        INSERT INTO "snapshots" ("id", "image", "caption") VALUES ('kept', X'00', 'old'),
                                                                ('lost', X'00', 'old');)");
    const auto& dataManager = *fixture.engine->dataManager();
    const std::string bytes = "picture";
    const auto file = fixture.engine->dataManager()->temporaryDirectory() / "picture.png";
    dataManager.save(sql::Bytes(bytes.begin(), bytes.end()), file);
    std::vector<std::shared_ptr<ck::Record>> onServer;
    for (const std::string key : {"kept", "lost"}) {
        auto record = rowRecord("snapshots", key);
        tessmoor::setRecordFieldValue(*record, key, "id", 100);
        // The server keeps the file of "kept"; "lost" was saved without one.
        record->setValue("image", key == "kept" ? ck::Asset(file) : ck::Asset());
        tessmoor::setFieldModificationTime(*record, 100, "image");
        tessmoor::setRecordFieldValue(*record, "new " + key, "caption", 100);
        onServer.push_back(record);
    }
    const auto cloud = fixture.engine->container()->privateCloudDatabase();
    cloud->modifyRecordZones({ck::RecordZone(kOwnZone)}, {});
    cloud->modifyRecords(onServer, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    for (const auto& record : onServer) {
        // The stored copy names a file this device no longer has.
        auto stored = record->copy();
        stored->setValue("image", ck::Asset("/nowhere/picture.png"));
        fixture.storeServerRecord(stored);
    }
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    stored.at("snapshots") = before(stored.at("snapshots"), {"image", "caption"});

    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) { v.set<foundation::IssueSinkKey>(issues.sink()); },
        [&] {
            tessmoor::backfillChangedTables(fixture.catchUp(nullptr), stored,
                                            tessmoor::recordTypesByName(current));
        });

    EXPECT_EQ(issues.messages(), (std::vector<std::string>{"Asset data not found on disk",
                                                           "Asset data not found on disk"}));
    EXPECT_EQ(fixture.texts(R"(SELECT "id" || ' ' || ifnull("image", 'NULL') || ' ' || "caption"
                               FROM "snapshots" ORDER BY "id")"),
              (std::vector<std::string>{"kept picture new kept", "lost NULL new lost"}));
}

// Requeueing what a stop or a crash lost.

// A lockEvents row as the user database holds it, and the record its columns make.
struct EventRow {
    std::string key;
    std::string deviceName;
    std::optional<std::string> localUser;
    std::int64_t state;
    std::string occurredAt;

    std::string insertSQL() const {
        return R"(INSERT INTO "lockEvents" VALUES ()" + sql::quoteLiteral(key) + ", " +
               sql::quoteLiteral(deviceName) + ", " +
               (localUser ? sql::quoteLiteral(*localUser) : std::string("NULL")) + ", " +
               std::to_string(state) + ", " + sql::quoteLiteral(occurredAt) + ");";
    }

    // The record this row makes at time 100; dated when the server returned it.
    std::shared_ptr<ck::Record> record(bool dated) const {
        auto record = rowRecord("lockEvents", key);
        const std::vector<sql::QueryBinding> bindings = {
            key, deviceName, localUser ? sql::QueryBinding(*localUser) : sql::QueryBinding(), state,
            foundation::parseDateText(occurredAt)};
        tessmoor::updateRecordFromRow(*record, enginetest::lockEventsTable().description(),
                                      bindings, 100);
        if (dated) record->setModificationDate(foundation::Date(1000));
        return record;
    }
};

// What the metadata of a record holds besides its key.
enum class Copy { none, undated, dated };

// Metadata of `key` of "lockEvents" as the engine keeps it, written as the engine's own so that
// nothing is queued: `copy` (or none) as its server copy, marked deleted when `deleted`.
void keepMetadata(CatchUpEngine& fixture, const std::string& key,
                  const std::shared_ptr<ck::Record>& copy, bool deleted = false) {
    if (copy) {
        fixture.storeServerRecord(copy);
    } else {
        fixture.engine->userDatabase().write([&](db::Database& db) {
            db.execute(R"(INSERT INTO "tessmoor_icloud_metadata"
                          ("recordPrimaryKey", "recordType", "zoneName", "ownerName",
                           "userModificationTime")
                          VALUES (?, 'lockEvents', ?, ?, 0))",
                       {db::DatabaseValue(key), db::DatabaseValue(kOwnZone.zoneName()),
                        db::DatabaseValue(kOwnZone.ownerName())});
        });
    }
    if (!deleted) return;
    fixture.engine->userDatabase().write([&](db::Database& db) {
        db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "_isDeleted" = 1
                      WHERE "recordPrimaryKey" = ?)",
                   {db::DatabaseValue(key)});
    });
}

std::vector<std::string> descriptions(const std::vector<PendingRecordZoneChange>& changes) {
    std::vector<std::string> texts;
    for (const auto& change : changes) texts.push_back(change.description());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Every metadata row of "lockEvents": key, deleted mark, time.
std::vector<std::string> metadataRows(CatchUpEngine& fixture) {
    return fixture.texts(R"(SELECT "recordPrimaryKey" || ' ' || "_isDeleted" || ' ' ||
                                   "userModificationTime"
                            FROM "tessmoor_icloud_metadata" ORDER BY "recordPrimaryKey")");
}

TEST(CatchUpLostChanges, EachKindOfLostChangeIsQueuedAgain) {
    const EventRow clean{"clean", "mac", "ana", 1, "2026-12-12 09:30:00.125"};
    const EventRow edited{"edited", "mac", "ana", 2, "2026-12-12 09:31:00.000"};
    const EventRow bare{"bare", "mac", std::nullopt, 1, "2026-12-12 09:32:00.000"};
    const EventRow unsent{"unsent", "mac", "ana", 1, "2026-12-12 09:33:00.000"};
    const EventRow neverBuilt{"neverBuilt", "mac", "ana", 1, "2026-12-12 09:34:00.000"};
    const EventRow revived{"revived", "mac", "ana", 1, "2026-12-12 09:35:00.000"};
    const EventRow newColumnEdited{"newColumnEdited", "mac", "bo", 1, "2026-12-12 09:36:00.000"};
    const EventRow editedUnsent{"editedUnsent", "mac", "ana", 2, "2026-12-12 09:37:00.000"};
    const EventRow editedMerged{"editedMerged", "mac", "ana", 2, "2026-12-12 09:38:00.000"};
    const EventRow editedTwice{"editedTwice", "mac", "ana", 2, "2026-12-12 09:39:00.000"};
    CatchUpEngine fixture(clean.insertSQL() + edited.insertSQL() + bare.insertSQL() +
                          unsent.insertSQL() + neverBuilt.insertSQL() + revived.insertSQL() +
                          newColumnEdited.insertSQL() + editedUnsent.insertSQL() +
                          editedMerged.insertSQL() + editedTwice.insertSQL());

    keepMetadata(fixture, clean.key, clean.record(true));
    // Written without the capture after the server returned it: another state.
    EventRow editedOnServer = edited;
    editedOnServer.state = 1;
    keepMetadata(fixture, edited.key, editedOnServer.record(true));
    // Put in a batch whose result never came, or never put in one.
    keepMetadata(fixture, unsent.key, unsent.record(false));
    keepMetadata(fixture, neverBuilt.key, nullptr);
    // Deleted and written again without the capture.
    keepMetadata(fixture, revived.key, revived.record(true), true);
    // Sent before its table had the column "localUser", edited after: only the metadata's
    // time, later than the copy's, tells of the edit.
    auto sentWithoutLocalUser = newColumnEdited.record(true);
    sentWithoutLocalUser->removeEncryptedValue("localUser");
    sentWithoutLocalUser->removeEncryptedValue(tessmoor::fieldModificationTimeKey("localUser"));
    keepMetadata(fixture, newColumnEdited.key, sentWithoutLocalUser);
    // Edited with the capture, which dated the edit at 200, and never sent; the copy of
    // "editedMerged" was fetched again after the edit, which dates the copy as late as the
    // edit but leaves its columns' times as the server set them. "editedTwice" was edited
    // at 200 and again without the capture in a column the server dated later.
    for (const auto* row : {&editedUnsent, &editedMerged, &editedTwice}) {
        EventRow onServer = *row;
        onServer.state = 1;
        auto copy = onServer.record(true);
        if (row == &editedMerged) tessmoor::setRecordModificationTime(*copy, 200);
        if (row == &editedTwice) {
            copy->setEncryptedValue("deviceName", ck::RecordValue(std::string("phone")));
            tessmoor::setFieldModificationTime(*copy, 300, "deviceName");
        }
        keepMetadata(fixture, row->key, copy);
    }
    for (const auto& key :
         {newColumnEdited.key, editedUnsent.key, editedMerged.key, editedTwice.key}) {
        fixture.engine->userDatabase().write([&](db::Database& db) {
            db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "userModificationTime" = 200
                          WHERE "recordPrimaryKey" = ?)",
                       {db::DatabaseValue(key)});
        });
    }
    // Rows gone: deleted without the capture after the server returned them, after a batch
    // whose result never came, with the deletion not yet sent, or still to be fetched.
    keepMetadata(fixture, "gone",
                 EventRow{"gone", "mac", "ana", 1, "2026-12-12 08:00:00.000"}.record(true));
    keepMetadata(fixture, "goneUnsent",
                 EventRow{"goneUnsent", "mac", "ana", 1, "2026-12-12 08:00:00.000"}.record(false));
    keepMetadata(fixture, "deleted",
                 EventRow{"deleted", "mac", "ana", 1, "2026-12-12 08:00:00.000"}.record(true),
                 true);
    keepMetadata(fixture, "refetch",
                 EventRow{"refetch", "mac", "ana", 1, "2026-12-12 08:00:00.000"}.record(true));
    fixture.engine->userDatabase().write([](db::Database& db) {
        db.execute(R"(INSERT INTO "tessmoor_icloud_unsyncedRecordIDs" VALUES (?, ?, ?))",
                   {db::DatabaseValue("refetch:lockEvents"), db::DatabaseValue(kOwnZone.zoneName()),
                    db::DatabaseValue(kOwnZone.ownerName())});
    });

    metadatatest::RecordingTarget target;
    target.start();
    tessmoor::requeueLostChanges(fixture.catchUp(&target));

    EXPECT_EQ(descriptions(target.privatePending()),
              descriptions({save("bare:lockEvents"), save("edited:lockEvents"),
                            save("editedMerged:lockEvents"), save("editedTwice:lockEvents"),
                            save("editedUnsent:lockEvents"), save("neverBuilt:lockEvents"),
                            save("newColumnEdited:lockEvents"), save("revived:lockEvents"),
                            save("unsent:lockEvents"), deletion("deleted:lockEvents"),
                            deletion("gone:lockEvents"), deletion("goneUnsent:lockEvents")}));
    EXPECT_TRUE(target.sharedPending().empty());
    EXPECT_TRUE(fixture.parkedChanges().empty());
    // The rows changed without the capture carry a new time, so their columns win over older
    // copies; the edits the capture dated keep their time, so that a later edit made
    // elsewhere still wins over them, as do the rows queued again unchanged; the revived row
    // is live again and the gone ones deleted.
    const auto rows = metadataRows(fixture);
    const auto row = [&](const std::string& key) {
        return *std::find_if(rows.begin(), rows.end(),
                             [&](const std::string& text) { return text.starts_with(key + " "); });
    };
    for (const std::string key : {"clean", "unsent", "neverBuilt", "refetch"})
        EXPECT_TRUE(row(key).ends_with(" 0 0")) << row(key);
    for (const std::string key : {"edited", "bare", "revived", "editedTwice"})
        EXPECT_TRUE(row(key).starts_with(key + " 0 ") && !row(key).ends_with(" 0 0")) << row(key);
    for (const std::string key : {"newColumnEdited", "editedUnsent", "editedMerged"})
        EXPECT_EQ(row(key), key + " 0 200");
    for (const std::string key : {"gone", "goneUnsent", "deleted"})
        EXPECT_TRUE(row(key).starts_with(key + " 1 ")) << row(key);
    // The rows themselves are left as they are.
    EXPECT_EQ(fixture.texts(R"(SELECT "id" || ' ' || "state" FROM "lockEvents" ORDER BY "id")"),
              (std::vector<std::string>{"bare 1", "clean 1", "edited 2", "editedMerged 2",
                                        "editedTwice 2", "editedUnsent 2", "neverBuilt 1",
                                        "newColumnEdited 1", "revived 1", "unsent 1"}));
}

// The rows are compared a part at a time, each part in a short write: every row is
// compared once, the rows on either side of a part's end included.
TEST(CatchUpLostChanges, EveryRowOfALargeTableIsCompared) {
    constexpr int kRows = 520;
    std::vector<EventRow> rows;
    std::string insert;
    for (int i = 0; i < kRows; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "r%03d", i);
        rows.push_back({key, "mac", "ana", 1, "2026-12-12 09:30:00.000"});
        insert += rows.back().insertSQL();
    }
    CatchUpEngine fixture(insert);
    const std::set<int> edited = {0, 1, 248, 249, 250, 251, 499, 500, 501, kRows - 1};
    for (int i = 0; i < kRows; ++i) {
        // Written without the capture after the server returned it: another state.
        EventRow copy = rows[i];
        if (edited.contains(i)) copy.state = 2;
        keepMetadata(fixture, copy.key, copy.record(true));
    }

    metadatatest::RecordingTarget target;
    target.start();
    tessmoor::requeueLostChanges(fixture.catchUp(&target));

    std::vector<PendingRecordZoneChange> saves;
    for (const int i : edited) saves.push_back(save(rows[i].key + ":lockEvents"));
    EXPECT_EQ(descriptions(target.privatePending()), descriptions(saves));
}

TEST(CatchUpLostChanges, CleanRestartQueuesAndChangesNothing) {
    const EventRow rows[] = {
        {"plain", "mac", "ana", 1, "2026-12-12 09:30:00.125"},
        // NULL travels as a column time without a value.
        {"nullUser", "mac", std::nullopt, 0, "2026-12-12 09:30:00.999"},
        {"quoted", "it's \"mine\": ü", "ana", -7, "1999-01-01 00:00:00.000"},
    };
    std::string insert;
    for (const auto& row : rows) insert += row.insertSQL();
    // A column the copy keeps no time for came after the record was sent: not an edit.
    insert += EventRow{"olderRecord", "mac", "ana", 1, "2026-12-12 10:00:00.000"}.insertSQL();
    CatchUpEngine fixture(insert);
    for (const auto& row : rows) keepMetadata(fixture, row.key, row.record(true));
    auto olderRecord =
        EventRow{"olderRecord", "mac", "ana", 1, "2026-12-12 10:00:00.000"}.record(true);
    olderRecord->removeEncryptedValue("localUser");
    olderRecord->removeEncryptedValue(tessmoor::fieldModificationTimeKey("localUser"));
    keepMetadata(fixture, "olderRecord", olderRecord);
    const auto metadataBefore = metadataRows(fixture);

    metadatatest::RecordingTarget target;
    target.start();
    const auto current = currentRecordTypes(fixture);
    tessmoor::catchUp(fixture.catchUp(&target), tessmoor::recordTypesByName(current), current);

    EXPECT_EQ(target.calls(), std::vector<metadatatest::StateCall>{});
    EXPECT_TRUE(fixture.parkedChanges().empty());
    EXPECT_EQ(metadataRows(fixture), metadataBefore);
}

// A column whose declaration changed keeps its values through the change: the back-fill leaves
// it alone, so an edit not sent yet survives the start and is sent.
TEST(CatchUpBackfill, AColumnWhoseDeclarationChangedKeepsAnUnsentEdit) {
    const EventRow parked{"parked", "mac", "ana", 2, "2026-12-12 09:30:00.000"};
    CatchUpEngine fixture(parked.insertSQL());
    EventRow sent = parked;
    sent.state = 1;
    keepMetadata(fixture, parked.key, sent.record(true));
    fixture.engine->userDatabase().write([](db::Database& db) {
        db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "userModificationTime" = 200)");
    });
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    auto& lockEvents = stored.at("lockEvents");
    lockEvents.schema = "CREATE TABLE \"lockEvents\" (an older shape)";
    auto state = *std::find_if(lockEvents.tableInfo.begin(), lockEvents.tableInfo.end(),
                               [](const auto& info) { return info.name == "state"; });
    lockEvents.tableInfo.erase(state);
    state.type = "TEXT";
    lockEvents.tableInfo.insert(state);
    EXPECT_TRUE(tessmoor::newColumns(enginetest::lockEventsTable().description(), &lockEvents,
                                     tessmoor::recordTypesByName(current).at("lockEvents"))
                    .empty());

    metadatatest::RecordingTarget target;
    target.start();
    tessmoor::catchUp(fixture.catchUp(&target), stored, current);

    EXPECT_EQ(fixture.texts(R"(SELECT "state" FROM "lockEvents")"), std::vector<std::string>{"2"});
    EXPECT_EQ(descriptions(target.privatePending()), descriptions({save("parked:lockEvents")}));
}

// A back-fill that fails, as it will at every start, is reported; what a stop or a crash lost
// is queued all the same, leaving alone the columns still to be filled, and the record types
// stay as they were for the back-fill to be tried again.
TEST(CatchUpBackfill, AFailingBackfillLeavesTheCrashSafetyStepRunning) {
    const EventRow nameless{"nameless", "mac", "ana", 1, "2026-12-12 09:30:00.000"};
    const EventRow stale{"stale", "mac", "ana", 1, "2026-12-12 09:31:00.000"};
    const EventRow lost{"lost", "mac", "ana", 1, "2026-12-12 09:32:00.000"};
    CatchUpEngine fixture(nameless.insertSQL() + stale.insertSQL() + lost.insertSQL());
    // Its copy lacks the required "deviceName": its statement fails, first of the table's.
    auto namelessCopy = nameless.record(true);
    namelessCopy->removeEncryptedValue("deviceName");
    namelessCopy->removeEncryptedValue(tessmoor::fieldModificationTimeKey("deviceName"));
    keepMetadata(fixture, nameless.key, namelessCopy);
    // The server's "state" is still to be filled in.
    EventRow staleOnServer = stale;
    staleOnServer.state = 5;
    keepMetadata(fixture, stale.key, staleOnServer.record(true));
    // Never put in a batch: its save went with the engines.
    keepMetadata(fixture, lost.key, nullptr);
    const auto current = currentRecordTypes(fixture);
    auto stored = tessmoor::recordTypesByName(current);
    stored.at("lockEvents") = before(stored.at("lockEvents"), {"state"});

    metadatatest::RecordingTarget target;
    target.start();
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) { v.set<foundation::IssueSinkKey>(issues.sink()); },
        [&] { tessmoor::catchUp(fixture.catchUp(&target), stored, current); });

    EXPECT_EQ(issues.messages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    EXPECT_EQ(descriptions(target.privatePending()), descriptions({save("lost:lockEvents")}));
    EXPECT_EQ(fixture.texts(R"(SELECT "id" || ' ' || "state" FROM "lockEvents" ORDER BY "id")"),
              (std::vector<std::string>{"lost 1", "nameless 1", "stale 1"}));
    EXPECT_TRUE(storedRecordTypes(fixture).empty());
}

// Storing record types and re-queueing after a sign-in.

TEST(CatchUpRecordTypes, StoringReplacesTheGivenTypesAndKeepsOthers) {
    CatchUpEngine fixture;
    const auto current = currentRecordTypes(fixture);
    const RecordType gone{
        .tableName = "retired", .schema = "CREATE TABLE retired (id)", .tableInfo = {}};
    auto old = before(currentRecordType(*fixture.database, "lockEvents"), {"state"});
    auto userDatabase = fixture.engine->userDatabase();
    tessmoor::storeRecordTypes(userDatabase, {gone, old});
    tessmoor::storeRecordTypes(userDatabase, current);
    auto expected = tessmoor::recordTypesByName(current);
    expected.emplace("retired", gone);
    EXPECT_EQ(storedRecordTypes(fixture), expected);
}

TEST(CatchUpSignIn, RequeueStatementText) {
    EXPECT_EQ(
        tessmoor::signInRequeueStatement().sql(),
        R"(UPDATE "tessmoor_icloud_metadata" SET "recordPrimaryKey" = "tessmoor_icloud_metadata"."recordPrimaryKey")"
        R"( WHERE NOT ((("tessmoor_icloud_metadata"."hasLastKnownServerRecord" = 1) AND)"
        R"( ("tessmoor_icloud_metadata"."lastKnownServerRecord" OR 1))))");
}

TEST(CatchUpSignIn, RequeueQueuesExactlyTheRecordsTheServerNeverReturned) {
    CatchUpEngine fixture;
    fixture.storeServerRecord(rowRecord("lockEvents", "returned"));
    fixture.storeServerRecord(rowRecord("lockEvents", "neverSent"), false);
    fixture.storeServerRecord(rowRecord("devices", "alsoNeverSent"), false);
    EXPECT_TRUE(fixture.parkedChanges().empty());

    fixture.engine->userDatabase().write(tessmoor::signInRequeueWrite);

    EXPECT_EQ(fixture.parkedChanges(),
              (std::vector<PendingRecordZoneChange>{save("neverSent:lockEvents"),
                                                    save("alsoNeverSent:devices")}));
    // The write's own flag is back once the statement is done.
    EXPECT_FALSE(tessmoor::isSynchronizingChanges());
}

}  // namespace
