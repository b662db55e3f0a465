/*
 * Covers how server records become rows. upsertRowSQL is checked for its exact SQL text, its
 * bindings, and the FetchedRecordError it throws for values that don't fit a column. The
 * ServerRecordUpsert fixture then merges records into the FetchedTest database, either one at a
 * time through upsertFromServerRecordReportingErrors or as a batch through upsertFetchedRecords.
 * The checks read the user rows, the metadata's all-fields server copy, the unsynced IDs, the
 * parked changes, and the issues raised. The cases cover per-column merging by field time, rows
 * deleted locally, rows with nothing left to overwrite, zone functions limited to the row
 * statement, orphaned children, failures confined to one record, and malformed record names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"
#include "tessmoor/exchange/FailedSendActions.h"
#include "tessmoor/exchange/FetchedRecords.h"
#include "tessmoor/exchange/ServerRecordUpsert.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"

using fetchedtest::Field;
using fetchedtest::serverRecord;
using tessmoor::FetchedRecordError;

namespace {

// Fixed dates so that bound and stored values compare exactly; the heartbeat has a fractional
// second.
const foundation::Date kUpdatedAt(700000000.0);
const foundation::Date kHeartbeatAt(700000045.5);

// Passing every column as the overwrite list allows each timed column into the SET clause.
std::vector<std::string> allColumns(const sql::TableDescription& table) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) names.push_back(column.name);
    return names;
}

// Every field, the key included, is timed at 3, so none is dropped from the insert.
std::shared_ptr<ck::Record> macSessionRecord() {
    return serverRecord("macSessions", "mac::ann",
                        {{"id", "mac::ann", 3},
                         {"deviceName", "Studio", 3},
                         {"localUser", "ann", 3},
                         {"state", "locked", 3},
                         {"updatedAt", kUpdatedAt, 3},
                         {"heartbeatAt", kHeartbeatAt, 3},
                         {"helperVersion", "1.2 (34)", 3}});
}

// The insert column list follows the record's timed fields. The overwrite list picks the SET
// assignments, leaving the key out. With only the key to overwrite, the conflict clause is DO
// NOTHING.
TEST(UpsertRowSQL, GoldenTexts) {
    const auto macSessions = fetchedtest::macSessionsTable();
    auto withSchema = macSessions;
    withSchema.schema = "main";
    // A column name with a double quote in it; the SQL must double that quote, as in "a""b".
    const sql::TableDescription quoted{
        .name = "odd", .columns = {{.name = "id"}, {.name = "a\"b"}}, .primaryKey = "id"};
    const auto oddRecord = serverRecord("odd", "1", {{"id", "1", 1}, {"a\"b", "x", 1}});
    struct Case {
        const char* what;
        std::shared_ptr<ck::Record> record;
        sql::TableDescription table;
        std::vector<std::string> overwrite;
        std::string sql;
    };
    const Case cases[] = {
        {"every column timed, nothing pruned", macSessionRecord(), macSessions,
         allColumns(macSessions),
         "INSERT INTO \"macSessions\" (\"id\", \"deviceName\", \"localUser\", \"state\", "
         "\"updatedAt\", \"heartbeatAt\", \"helperVersion\") VALUES (?, ?, ?, ?, ?, ?, ?) ON "
         "CONFLICT(\"id\") DO UPDATE SET \"deviceName\" = \"excluded\".\"deviceName\", "
         "\"localUser\" = \"excluded\".\"localUser\", \"state\" = \"excluded\".\"state\", "
         "\"updatedAt\" = \"excluded\".\"updatedAt\", \"heartbeatAt\" = "
         "\"excluded\".\"heartbeatAt\", \"helperVersion\" = \"excluded\".\"helperVersion\""},
        {"everything but the key pruned",
         macSessionRecord(),
         macSessions,
         {"id"},
         "INSERT INTO \"macSessions\" (\"id\", \"deviceName\", \"localUser\", \"state\", "
         "\"updatedAt\", \"heartbeatAt\", \"helperVersion\") VALUES (?, ?, ?, ?, ?, ?, ?) ON "
         "CONFLICT(\"id\") DO NOTHING"},
        {"a quote inside a column name",
         oddRecord,
         quoted,
         {"id", "a\"b"},
         "INSERT INTO \"odd\" (\"id\", \"a\"\"b\") VALUES (?, ?) ON CONFLICT(\"id\") DO UPDATE "
         "SET \"a\"\"b\" = \"excluded\".\"a\"\"b\""},
        {"a schema",
         macSessionRecord(),
         withSchema,
         {"id", "state"},
         "INSERT INTO \"main\".\"macSessions\" (\"id\", \"deviceName\", \"localUser\", "
         "\"state\", \"updatedAt\", \"heartbeatAt\", \"helperVersion\") VALUES (?, ?, ?, ?, ?, "
         "?, ?) ON CONFLICT(\"id\") DO UPDATE SET \"state\" = \"excluded\".\"state\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares only the SQL text; the bindings are checked in the next test.
        EXPECT_EQ(tessmoor::upsertRowSQL(*c.record, c.overwrite, c.table).sql(), c.sql);
    }
}

TEST(UpsertRowSQL, BindsValuesInColumnKindsAndOnlyTimedColumns) {
    const auto table = fetchedtest::parentsTable();
    const auto token = foundation::UUID::random().lowercaseString();
    // "count" has a value but no time; "seenAt" a time but no value; the server's extra key
    // is no column of the table.
    const auto record = serverRecord("parents", "p1",
                                     {{"id", "p1", 2},
                                      {"title", "T", 2},
                                      {"count", std::int64_t{4}, std::nullopt},
                                      {"seenAt", std::nullopt, 2},
                                      {"token", token, 2},
                                      {"rating", std::int64_t{3}, 2},
                                      {"title\" = 'x', \"count", "evil", 2}});
    // The table's whole column list is allowed, so only missing times and unknown names narrow the
    // statement.
    const auto statement = tessmoor::upsertRowSQL(*record, allColumns(table), table);
    // "count" is missing because its field has no time. "seenAt" has a time but no value, so it is
    // written as a literal NULL and not bound. The field named like an injection is no column of
    // the table and is ignored.
    EXPECT_EQ(statement.sql(),
              "INSERT INTO \"parents\" (\"id\", \"title\", \"seenAt\", \"token\", \"rating\") "
              "VALUES (?, ?, NULL, ?, ?) ON CONFLICT(\"id\") DO UPDATE SET \"title\" = "
              "\"excluded\".\"title\", \"seenAt\" = \"excluded\".\"seenAt\", \"token\" = "
              "\"excluded\".\"token\", \"rating\" = \"excluded\".\"rating\"");
    // Four bindings in column order; the NULL literal takes no slot, and the token is bound as its
    // lowercase text.
    EXPECT_EQ(statement.bindings(),
              (std::vector<sql::QueryBinding>{"p1", "T", token, std::int64_t{3}}));
    // A record whose only field has no time produces an empty statement, which callers can test
    // with isEmpty.
    EXPECT_TRUE(tessmoor::upsertRowSQL(*serverRecord("parents", "p1", {{"id", "p1", std::nullopt}}),
                                       allColumns(table), table)
                    .isEmpty());
}

TEST(UpsertRowSQL, ValuesThatDoNotFitTheirColumnFailNamingRecordAndColumn) {
    using Reason = FetchedRecordError::Reason;
    struct Case {
        const char* what;
        std::string column;
        std::optional<ck::RecordValue> value;
        std::optional<Reason> reason;
    };
    // Values of kinds that no column here takes: a list and a reference.
    const ck::RecordValue list(ck::RecordValue::List{1, 2});
    const ck::RecordValue reference(
        ck::Reference(ck::RecordID("x", fetchedtest::kZone), ck::ReferenceAction::none));
    // An empty reason means the value must bind without an error.
    const Case cases[] = {
        {"text in an integer column", "count", "12", Reason::valueDoesNotFitColumn},
        {"a double in an integer column", "count", 2.5, Reason::valueDoesNotFitColumn},
        {"a list in a date column", "seenAt", list, Reason::valueDoesNotFitColumn},
        {"text in a date column", "seenAt", "2024-01-01 00:00:00.000",
         Reason::valueDoesNotFitColumn},
        {"text that is no UUID in a UUID column", "token", "not-a-uuid",
         Reason::valueDoesNotFitColumn},
        {"a reference in a text column", "title", reference, Reason::valueDoesNotFitColumn},
        {"no value for a NOT NULL column", "id", std::nullopt, Reason::missingValue},
        {"an integer in an integer column", "count", std::int64_t{12}, std::nullopt},
        {"an integer in a real column", "rating", std::int64_t{2}, std::nullopt},
        {"a date in a date column", "seenAt", kUpdatedAt, std::nullopt},
        {"no value for a nullable column", "title", std::nullopt, std::nullopt},
    };
    const auto table = fetchedtest::parentsTable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The column under test comes first, and an "id" is added unless "id" is itself the column
        // under test, so the missing-key case really has no key value.
        std::vector<Field> fields{{c.column, c.value, 1}};
        if (c.column != "id") fields.push_back({"id", "p1", 1});
        const auto record = serverRecord("parents", "p1", fields);
        // The statement is built only for its side effect of throwing.
        try {
            tessmoor::upsertRowSQL(*record, allColumns(table), table);
            EXPECT_FALSE(c.reason) << "no error";
        } catch (const FetchedRecordError& error) {
            // An unexpected error stops this case and prints its text.
            ASSERT_TRUE(c.reason) << error.localizedDescription();
            EXPECT_EQ(error.reason, *c.reason);
            EXPECT_EQ(error.recordID, record->recordID());
            EXPECT_EQ(error.column, c.column);
            // The message must name the record as "p1:parents" and the column in double quotes.
            EXPECT_NE(error.localizedDescription().find("p1:parents"), std::string::npos);
            EXPECT_NE(error.localizedDescription().find("\"" + c.column + "\""), std::string::npos);
        }
    }
}

class ServerRecordUpsert : public fetchedtest::FetchedTest {
protected:
    // `force` is passed straight through, so a forced merge overwrites columns that have local
    // edits.
    void merge(const std::shared_ptr<ck::Record>& record, bool force = false) {
        write([&](db::Database& db) {
            tessmoor::upsertFromServerRecordReportingErrors(*engine, record, force, db);
        });
    }

    // Merges through the batch path, which reports each failed record and carries on with the
    // rest.
    void mergeBatch(const std::vector<std::shared_ptr<ck::Record>>& records) {
        write([&](db::Database& db) { tessmoor::upsertFetchedRecords(*engine, db, records); });
    }

    // Marks the record as waiting; the merge tests then expect the mark to be gone.
    void keepUnsynced(const ck::RecordID& recordID) {
        write([&](db::Database& db) {
            tessmoor::executeStatement(db, tessmoor::UnsyncedRecordID::insert(recordID));
        });
    }

    // The text of `column` in the all-fields server copy of the record's metadata row;
    // "-" without the value, "no metadata" without the row.
    std::string serverValue(const ck::RecordID& recordID, const std::string& column) {
        // Reads the merged server copy kept in metadata, not the user row, so a merge that leaves
        // the row alone still shows here.
        const auto metadata = metadataOf(recordID);
        if (!metadata || !metadata->_lastKnownServerRecordAllFields) return "no metadata";
        const ck::RecordValue* value =
            metadata->_lastKnownServerRecordAllFields->encryptedValue(column);
        if (!value) return "-";
        if (const auto* text = value->asString()) return *text;
        // Any value that is not text is shown as its integer, or -1 when it has none.
        return std::to_string(value->asInt64().value_or(-1));
    }

    // quote() keeps text quotes and shows NULL, so a row looks like 'p1'|'New'|3.
    std::vector<std::string> parentRows() {
        return texts(R"(SELECT quote("id") || '|' || quote("title") || '|' || quote("count")
                        FROM "parents" ORDER BY "id")");
    }

    std::vector<std::string> issueDescriptions() {
        std::vector<std::string> out;
        for (const auto& issue : issues.issues()) out.push_back(issue.description());
        return out;
    }

    // The changes parked while the engines are stopped, as descriptions in sorted order.
    std::vector<std::string> parkedChanges() {
        // Read outside a transaction and then sorted, so the check doesn't depend on the order of
        // parking.
        const auto parked = database->writeWithoutTransaction(
            [](db::Database& db) { return tessmoor::readParkedChanges(db); });
        std::vector<std::string> out;
        for (const auto& change : parked.changes) out.push_back(change.description());
        std::sort(out.begin(), out.end());
        return out;
    }

    const ck::RecordID p1 = ck::RecordID("p1:parents", fetchedtest::kZone);
};

// Each case sets up stored state, an optional local edit and an incoming record, then checks the
// row, the server copy's title, the cleared unsynced mark and the absence of issues.
TEST_F(ServerRecordUpsert, MergesColumnByColumnAgainstTheStoredCopy) {
    struct Case {
        const char* what;
        // Merged first as the stored copy; none: no row and no copy.
        std::optional<std::vector<Field>> stored;
        // A local edit of the row's title after that, captured as the user's.
        std::optional<std::string> localTitle;
        std::vector<Field> incoming;
        bool force;
        std::vector<std::string> rows;
        std::string serverTitle;
        // A row 'p1'|'Local'|7 written before, whose metadata is gone.
        bool rowWithoutMetadata = false;
    };
    // Worked example, "equal times": the title at 5 against the stored 5 keeps "A", while count at
    // 6 beats 5 and takes 2. In "an unsent local edit" the row keeps "Local" while the server copy
    // takes "B". A record with no field times writes no row but still records "X" as the server
    // title.
    const Case cases[] = {
        {"a new record",
         std::nullopt,
         std::nullopt,
         {{"id", "p1", 5}, {"title", "New", 5}, {"count", std::int64_t{3}, 5}},
         false,
         {"'p1'|'New'|3"},
         "New"},
        {"a record time without column times",
         std::nullopt,
         std::nullopt,
         {{"id", "p1", std::nullopt}, {"title", "X", std::nullopt}},
         false,
         {},
         "X"},
        {"force overwrites a local edit",
         {{{"id", "p1", 5}, {"title", "A", 5}}},
         "Local",
         {{"id", "p1", 6}, {"title", "B", 6}},
         true,
         {"'p1'|'B'|NULL"},
         "B"},
        {"equal times keep the stored copy's value",
         {{{"id", "p1", 5}, {"title", "A", 5}, {"count", std::int64_t{1}, 5}}},
         std::nullopt,
         {{"id", "p1", 5}, {"title", "B", 5}, {"count", std::int64_t{2}, 6}},
         false,
         {"'p1'|'A'|2"},
         "A"},
        {"an unsent local edit survives a newer server value",
         {{{"id", "p1", 5}, {"title", "A", 5}}},
         "Local",
         {{"id", "p1", 6}, {"title", "B", 9}},
         false,
         {"'p1'|'Local'|NULL"},
         "B"},
        {"a value removed on the server clears the column",
         {{{"id", "p1", 5}, {"title", "A", 5}}},
         std::nullopt,
         {{"id", "p1", 6}, {"title", std::nullopt, 7}},
         false,
         {"'p1'|NULL|NULL"},
         "-"},
        // The new metadata row's copy is the stored copy of the merge: the row's own values
        // count as local edits.
        {"a row without metadata keeps the values that differ from a new record",
         std::nullopt,
         std::nullopt,
         {{"id", "p1", 5}, {"title", "New", 5}, {"count", std::int64_t{3}, 5}},
         false,
         {"'p1'|'Local'|7"},
         "New",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty database with no issues.
        reset();
        keepUnsynced(p1);
        if (c.rowWithoutMetadata) {
            // A row written with its metadata removed afterwards, so the merge meets a row it has
            // no server copy for.
            database->write([](db::Database& db) {
                db.execute(
                    R"(INSERT INTO "parents" ("id", "title", "count") VALUES ('p1', 'Local', 7))");
                db.execute(R"(DELETE FROM "tessmoor_icloud_metadata")");
            });
        }
        // The stored copy is merged first, so its field times are what the incoming record is
        // compared against.
        if (c.stored) merge(serverRecord("parents", "p1", *c.stored));
        if (c.localTitle) {
            // Written through the capturing database, so the new title counts as the user's edit.
            database->write([&](db::Database& db) {
                db.execute(R"(UPDATE "parents" SET "title" = ?)", {*c.localTitle});
            });
        }
        // The record under test, merged with the case's force flag.
        merge(serverRecord("parents", "p1", c.incoming), c.force);
        EXPECT_EQ(parentRows(), c.rows);
        EXPECT_EQ(serverValue(p1, "title"), c.serverTitle);
        EXPECT_EQ(texts(R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs")"),
                  std::vector<std::string>{});
        EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
    }
}

// A row deleted here whose deletion is not sent yet stays deleted when a newer copy of its
// record comes back, from a fetch or with a refused save: the copy only becomes the last known
// server record, and the queued deletion is still there to go out and win. A child deleted
// with its parent does not wait for that parent either.
TEST_F(ServerRecordUpsert, ARowDeletedHereStaysDeletedWhenANewerCopyArrives) {
    // `withARefusedSave` sends the newer copy through applyServerRecord instead of a fetched
    // batch.
    struct Case {
        const char* what;
        std::string table;
        std::string key;
        bool withARefusedSave;
    };
    const Case cases[] = {
        {"a fetched parent", "parents", "p1", false},
        {"the server's parent with a refused save", "parents", "p1", true},
        {"a fetched child deleted with its parent", "children", "c1", false},
    };
    // The child's ID, whose deletion must be parked next to the parent's.
    const ck::RecordID c1("c1:children", fetchedtest::kZone);
    // Builds the newer copy: every field at time 9, and for a child also the parent field and
    // parent reference.
    const auto newer = [](const std::string& table, const std::string& key) {
        std::vector<Field> fields{{"id", key, 9}, {"title", "B", 9}};
        if (table == "children") fields.push_back({"parentID", "p1", 5});
        auto record = serverRecord(table, key, fields, 9);
        if (table == "children") fetchedtest::setParent(*record, "p1");
        return record;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Starts each case with no pending record-zone changes.
        write([](db::Database& db) {
            db.execute(R"(DELETE FROM "tessmoor_icloud_pendingRecordZoneChanges")");
        });
        auto child = serverRecord("children", "c1",
                                  {{"id", "c1", 5}, {"parentID", "p1", 5}, {"title", "A", 5}}, 5);
        fetchedtest::setParent(*child, "p1");
        // Parent and child arrive together at time 5, so both rows exist before the user's
        // deletion.
        mergeBatch({serverRecord("parents", "p1", {{"id", "p1", 5}, {"title", "A", 5}}, 5), child});
        // The user's deletion, which takes the child with it.
        database->write([](db::Database& db) { db.execute(R"(DELETE FROM "parents")"); });

        // The same newer copy takes either path into the database.
        if (c.withARefusedSave) {
            tessmoor::applyServerRecord(*engine, newer(c.table, c.key), false);
        } else {
            mergeBatch({newer(c.table, c.key)});
        }

        // No row comes back in either table.
        EXPECT_EQ(texts(R"(SELECT "id" FROM "parents" UNION ALL SELECT "id" FROM "children")"),
                  std::vector<std::string>{});
        const ck::RecordID recordID(c.key + ":" + c.table, fetchedtest::kZone);
        const auto metadata = metadataOf(recordID);
        ASSERT_TRUE(metadata);
        // The metadata stays marked deleted and takes the newer time 9.
        EXPECT_TRUE(metadata->_isDeleted);
        EXPECT_EQ(metadata->userModificationTime, 9);
        // The server copy is still updated to the newer title.
        EXPECT_EQ(serverValue(recordID, "title"), "B");
        // Both deletions stay parked, sorted by description.
        EXPECT_EQ(parkedChanges(),
                  (std::vector<std::string>{
                      ck::PendingRecordZoneChange::deleteRecord(c1).description(),
                      ck::PendingRecordZoneChange::deleteRecord(p1).description()}));
        EXPECT_EQ(texts(R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs")"),
                  std::vector<std::string>{});
        EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
    }
}

TEST_F(ServerRecordUpsert, ARowWithNothingLeftToOverwriteIsLeftAlone) {
    const auto token = [] { return foundation::UUID::random().lowercaseString(); };
    // Every field, key included, carries the same time, so version 9 is newer in every column.
    const auto version = [&](std::int64_t time, const std::string& title) {
        return serverRecord("parents", "p1",
                            {{"id", "p1", time},
                             {"title", title, time},
                             {"count", time, time},
                             {"seenAt", kUpdatedAt, time},
                             {"token", token(), time},
                             {"rating", 1.5, time}});
    };
    // Version 5 becomes the stored copy that the local edits are compared against.
    merge(version(5, "A"));
    // Every column but the key edited locally and not sent yet.
    database->write([](db::Database& db) {
        // Edits every column but the key, and empties rowLog so only writes made by the next merge
        // are logged.
        db.execute(R"(UPDATE "parents" SET "title" = 'Local', "count" = 9,
                      "seenAt" = '2030-01-01 00:00:00.000',
                      "token" = '00000000-0000-0000-0000-000000000009', "rating" = 9)");
        db.execute(R"(DELETE FROM "rowLog")");
    });
    const auto before = texts(R"(SELECT quote("title") || quote("count") || quote("seenAt") ||
                                        quote("token") || quote("rating") FROM "parents")");
    // Every non-key column has a local edit, so the merge overwrites nothing.
    merge(version(9, "B"));
    EXPECT_EQ(texts(R"(SELECT quote("title") || quote("count") || quote("seenAt") ||
                              quote("token") || quote("rating") FROM "parents")"),
              before);
    // rowLog stays empty, so the row was not written at all, not even with its own values.
    EXPECT_EQ(texts(R"(SELECT "entry" FROM "rowLog")"), std::vector<std::string>{});
    // The server copy still moves on to version 9's title.
    EXPECT_EQ(serverValue(p1, "title"), "B");
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

// The record lives in another owner's zone, which the row triggers must see only while its row is
// written.
TEST_F(ServerRecordUpsert, TheRowStatementSeesTheRecordsZoneAndNothingAfterIt) {
    const auto record =
        serverRecord("parents", "p9", {{"id", "p9", 1}}, 1, fetchedtest::kOtherOwnersZone);
    const auto afterwards = write([&](db::Database& db) {
        tessmoor::upsertFromServerRecordReportingErrors(*engine, record, false, db);
        // Read in the same write after the upsert, the zone functions return NULL again.
        return tessmoor::fetchAllOptionalTexts(
            db, sql::QueryFragment("SELECT quote(tessmoor_icloud_currentZoneName()) || '|' || "
                                   "quote(tessmoor_icloud_currentOwnerName())"));
    });
    // The trigger logged the record's zone and owner during the insert.
    EXPECT_EQ(texts(R"(SELECT "entry" || '|' || "zoneName" || '|' || "ownerName" FROM "rowLog")"),
              std::vector<std::string>{"insert p9|zoneS|other"});
    EXPECT_EQ(afterwards, (std::vector<std::optional<std::string>>{"NULL|NULL"}));
    // The metadata row is stored under the record's zone and owner.
    EXPECT_EQ(texts(R"(SELECT "zoneName" || '|' || "ownerName" FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"zoneS|other"});
}

// "notes" records lack an "id" field; a second merge of the same name updates the one metadata row
// instead of adding another.
TEST_F(ServerRecordUpsert, ARecordOfAnotherTypeKeepsOneMetadataRowUpdatedInPlace) {
    const auto first = serverRecord("notes", "n1", {{"body", "one", 1}}, 1);
    merge(first);
    merge(serverRecord("notes", "n1", {{"body", "two", 2}}, 2));
    const ck::RecordID n1("n1:notes", fetchedtest::kZone);
    // One row, with a server copy, and the user time of the second merge.
    EXPECT_EQ(texts(R"(SELECT "recordName" || '|' || "hasLastKnownServerRecord" || '|' ||
                              "userModificationTime" FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"n1:notes|1|2"});
    // The kept copy holds the second body, and its ID matches the record's.
    EXPECT_EQ(serverValue(n1, "body"), "two");
    ASSERT_TRUE(metadataOf(n1)->lastKnownServerRecord);
    EXPECT_EQ(metadataOf(n1)->lastKnownServerRecord->recordID(), n1);
}

// A child whose parent row is missing is merged twice, and checked for duplicate waiting entries.
TEST_F(ServerRecordUpsert, AChildWithoutItsParentWaitsAsOneUnsyncedRecordID) {
    auto child = serverRecord("children", "c1", {{"id", "c1", 1}, {"parentID", "p1", 1}});
    fetchedtest::setParent(*child, "p1");
    merge(child);
    merge(child);
    // Exactly one unsynced ID, and no child row yet.
    EXPECT_EQ(texts(R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs")"),
              std::vector<std::string>{"c1:children"});
    EXPECT_EQ(texts(R"(SELECT count(*) FROM "children")"), std::vector<std::string>{"0"});
    // The metadata already records the parent's name and the server copy.
    EXPECT_EQ(texts(R"(SELECT "parentRecordName" || '|' || "hasLastKnownServerRecord"
                       FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"p1:parents|1"});
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

// Each case pairs a record that fails to write with a valid "p2" in one batch.
TEST_F(ServerRecordUpsert, AFailedNewRecordLeavesNothingBehindAndTheBatchGoesOn) {
    struct Case {
        const char* what;
        std::shared_ptr<ck::Record> record;
    };
    const Case cases[] = {
        {"a CHECK constraint",
         serverRecord("parents", "bad", {{"id", "bad", 1}, {"rating", -1.5, 1}})},
        {"an unbindable value",
         serverRecord("parents", "bad",
                      {{"id", "bad", 1}, {"title", ck::RecordValue::List{"a"}, 1}})},
        {"a NOT NULL column without value",
         serverRecord("macSessions", "bad", {{"id", "bad", 1}, {"deviceName", std::nullopt, 1}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // A separate issue collector takes the sink only for the batch, so the failure is counted
        // there.
        foundation::IssueCollector caught;
        foundation::withDependencies(
            [&](foundation::DependencyValues& values) {
                values.set<foundation::IssueSinkKey>(caught.sink());
            },
            [&] {
                mergeBatch({c.record, serverRecord("parents", "p2", {{"id", "p2", 1}})});
            });
        // Only p2 gets metadata and a row; the failing record leaves neither behind.
        EXPECT_EQ(texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata")"),
                  std::vector<std::string>{"p2:parents"});
        EXPECT_EQ(texts(R"(SELECT "id" FROM "parents" UNION ALL SELECT "id" FROM "macSessions")"),
                  std::vector<std::string>{"p2"});
        // The one issue is the standard CloudKit failure message.
        ASSERT_EQ(caught.messages(),
                  std::vector<std::string>{std::string(tessmoor::kCloudKitFailureMessage)});
    }
}

// The second merge fails on text in an integer column, so the row and the stored server copy keep
// the first merge's values.
TEST_F(ServerRecordUpsert, AFailedMergeOfAStoredRowKeepsRowAndServerCopy) {
    merge(serverRecord("parents", "p1",
                       {{"id", "p1", 1}, {"title", "A", 1}, {"count", std::int64_t{1}, 1}}));
    merge(serverRecord("parents", "p1", {{"id", "p1", 2}, {"title", "B", 2}, {"count", "12", 2}}));
    EXPECT_EQ(parentRows(), std::vector<std::string>{"'p1'|'A'|1"});
    EXPECT_EQ(serverValue(p1, "title"), "A");
    // One issue, naming the record and the quoted column.
    ASSERT_EQ(issues.count(), 1u);
    const auto description = issues.issues().front().description();
    EXPECT_NE(description.find("p1:parents"), std::string::npos) << description;
    EXPECT_NE(description.find("\"count\""), std::string::npos) << description;
}

TEST_F(ServerRecordUpsert, RecordsOutsideTheNameFormatOrWithoutTimeWriteNothing) {
    auto plain = serverRecord("parents", "x", {{"id", "x", 1}});
    // A name without the table separator, and next a name with an empty key; both carry a record
    // time.
    const auto unnamed = ck::Record::make("parents", ck::RecordID("plain", fetchedtest::kZone));
    unnamed->setEncryptedValue(std::string(tessmoor::kRecordModificationTimeKey), 1);
    const auto emptyKey = ck::Record::make("parents", ck::RecordID(":parents", fetchedtest::kZone));
    emptyKey->setEncryptedValue(std::string(tessmoor::kRecordModificationTimeKey), 1);
    // A correctly named record with no record time.
    const auto timeless = serverRecord("parents", "p1", {{"id", "p1", 1}}, std::nullopt);
    // None of the three writes metadata, a row or an issue.
    mergeBatch({unnamed, emptyKey, timeless});
    EXPECT_EQ(texts(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(parentRows(), std::vector<std::string>{});
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

TEST_F(ServerRecordUpsert, ServerNamesAreBoundNeverSpliced) {
    // A key written as SQL; it must arrive as a bound value, unchanged, in both the row and the
    // metadata.
    const std::string key = R"(x'); DROP TABLE "parents"; --)";
    merge(serverRecord("parents", key, {{"id", key, 1}, {"title", "T", 1}}));
    EXPECT_EQ(texts(R"(SELECT "id" FROM "parents")"), std::vector<std::string>{key});
    EXPECT_EQ(texts(R"(SELECT "recordPrimaryKey" FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{key});
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

TEST_F(ServerRecordUpsert, ARecordNamedForAnotherTableIsRefusedBeforeAnyWrite) {
    // The first merge creates the metadata row that the mismatched record must not touch.
    merge(serverRecord("parents", "p1", {{"id", "p1", 1}}));
    // Named for "children" but typed "parents": its metadata would be parents' row "p1".
    const auto foreign =
        ck::Record::make("parents", ck::RecordID("p1:children", fetchedtest::kOtherOwnersZone));
    // Times and an "id" value that would otherwise let it merge as a newer record.
    foreign->setEncryptedValue(std::string(tessmoor::kRecordModificationTimeKey), 9);
    foreign->setEncryptedValue("id", "p1");
    foreign->setEncryptedValue(tessmoor::fieldModificationTimeKey("id"), 9);
    merge(foreign);
    // The stored metadata keeps the first merge's name, zone and owner.
    EXPECT_EQ(texts(R"(SELECT "recordName" || '|' || "zoneName" || '|' || "ownerName"
                       FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"p1:parents|zoneA|__defaultOwner__"});
    // One issue, naming the refused record.
    ASSERT_EQ(issues.count(), 1u);
    EXPECT_NE(issues.issues().front().description().find("p1:children"), std::string::npos);
}

}  // namespace
