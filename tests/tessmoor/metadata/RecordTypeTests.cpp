/*
 * Tests `RecordType`, which holds a table name, its schema text and a set of `TableInfo` columns.
 * Equality, hashing and `tableInfoSetJSON` do not depend on the order the set iterates in. The
 * JSON lists columns by name and leaves out absent defaults. Record types round-trip through their
 * table. Reading accepts keys in any order, extra keys and null defaults, while malformed column
 * JSON makes the fetch throw an nlohmann exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sql/Insert.h"
#include "platform/sql/Select.h"
#include "tessmoor/metadata/RecordType.h"
#include "tests/tessmoor/metadata/MetadatabaseFixture.h"

using namespace tessmoor;
using metadatatest::MetadatabaseTest;
using metadatatest::Rows;

namespace {

using Value = db::DatabaseValue;

// Fields in order: default value, primary key, name, not null, type; an absent default is
// `std::nullopt`.
const TableInfo kID{std::nullopt, true, "id", true, "TEXT"};
// The default is SQL text, so the quotes are part of the value.
const TableInfo kState{"'unlocked'", false, "state", true, "TEXT"};
const TableInfo kOccurredAt{"''", false, "occurredAt", true, "TEXT"};

// By default the three columns above; tests pass their own sets to vary the column part alone.
RecordType lockEvents(TableInfoSet columns = {kID, kState, kOccurredAt}) {
    return {"lockEvents", "CREATE TABLE \"lockEvents\" (\"id\" TEXT PRIMARY KEY NOT NULL)",
            std::move(columns)};
}

std::size_t hashOf(const RecordType& recordType) {
    return std::hash<RecordType>{}(recordType);
}

TEST(RecordType, EqualityAndHashDoNotDependOnColumnOrder) {
    // Sets filled in other orders, and with another bucket count, iterate in other orders.
    TableInfoSet forwards(64);
    for (const auto& info : {kID, kState, kOccurredAt}) forwards.insert(info);
    TableInfoSet backwards;
    for (const auto& info : {kOccurredAt, kState, kID}) backwards.insert(info);

    EXPECT_EQ(lockEvents(forwards), lockEvents(backwards));
    EXPECT_EQ(hashOf(lockEvents(forwards)), hashOf(lockEvents(backwards)));
    EXPECT_EQ(tableInfoSetJSON(forwards), tableInfoSetJSON(backwards));
}

// Each lambda changes one field, and the result must differ from the base in equality and in hash.
TEST(RecordType, OneDifferingFieldMakesAnotherRecordType) {
    const auto base = lockEvents();
    const std::function<void(RecordType&)> changes[] = {
        [](RecordType& r) { r.tableName = "macSessions"; },
        // A CHECK clause changes the text but no column.
        [](RecordType& r) { r.schema += " CHECK (1)"; },
        [](RecordType& r) { r.tableInfo.erase(kState); },
        [](RecordType& r) {
            // Set elements are replaced rather than edited: erase the old column, then insert a
            // changed copy.
            r.tableInfo.erase(kState);
            auto changed = kState;
            changed.type = "text";
            r.tableInfo.insert(changed);
        },
        [](RecordType& r) {
            r.tableInfo.erase(kState);
            auto changed = kState;
            changed.defaultValue.reset();
            r.tableInfo.insert(changed);
        },
        [](RecordType& r) {
            r.tableInfo.erase(kID);
            auto changed = kID;
            changed.isPrimaryKey = false;
            r.tableInfo.insert(changed);
        },
        [](RecordType& r) {
            r.tableInfo.erase(kID);
            auto changed = kID;
            changed.isNotNull = false;
            r.tableInfo.insert(changed);
        },
    };
    // The index is streamed so a failure names which change gave an equal value or hash.
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        auto changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        EXPECT_NE(hashOf(changed), hashOf(base)) << "change " << i;
    }
}

// Columns are sorted by name (id, occurredAt, state) and keys alphabetically; `kID` has no
// default, so it has no "defaultValue" key.
TEST(RecordType, ColumnsAreWrittenInNameOrderWithoutAbsentDefaults) {
    EXPECT_EQ(tableInfoSetJSON({kState, kID, kOccurredAt}),
              "[{\"isNotNull\":true,\"isPrimaryKey\":true,\"name\":\"id\",\"type\":\"TEXT\"},"
              "{\"defaultValue\":\"''\",\"isNotNull\":true,\"isPrimaryKey\":false,"
              "\"name\":\"occurredAt\",\"type\":\"TEXT\"},"
              "{\"defaultValue\":\"'unlocked'\",\"isNotNull\":true,\"isPrimaryKey\":false,"
              "\"name\":\"state\",\"type\":\"TEXT\"}]");
    // An empty set gives an empty array.
    EXPECT_EQ(tableInfoSetJSON({}), "[]");
}

TEST_F(MetadatabaseTest, RecordTypesRoundTripThroughTheirTable) {
    const RecordType noColumns{"empty", "CREATE TABLE empty(x)", {}};
    // A record type with no columns is stored with "[]" as its column JSON.
    insert(lockEvents(), RecordType::Draft::of(noColumns));

    EXPECT_EQ(rows("SELECT tableInfo FROM tessmoor_icloud_recordTypes WHERE tableName = 'empty'"),
              (Rows{{Value("[]")}}));
    // Ordered by table name, "empty" sorts before "lockEvents".
    const auto read = write([](db::Database& db) {
        return fetchAllRecordTypes(db, sql::Select(RecordType::tableDescription())
                                           .orderBy(sql::QueryFragment("\"tableName\"")));
    });
    EXPECT_EQ(read, (std::vector<RecordType>{noColumns, lockEvents()}));
    // Drafts read from the same rows match drafts made from the same record types.
    const auto drafts = write([](db::Database& db) {
        return fetchAllTableRows<RecordType::Draft>(
            db, sql::Select(RecordType::Draft::tableDescription())
                    .orderBy(sql::QueryFragment("\"tableName\"")));
    });
    EXPECT_EQ(drafts, (std::vector<RecordType::Draft>{RecordType::Draft::of(noColumns),
                                                      RecordType::Draft::of(lockEvents())}));
}

TEST_F(MetadatabaseTest, StoredColumnsReadInAnyOrderAndNullDefaultIsAbsent) {
    // Keys in other orders, an extra "extra" key and a null default for "id" must all be accepted.
    const char* stored =
        R"([{"name":"state","type":"TEXT","isNotNull":true,"isPrimaryKey":false,)"
        R"("defaultValue":"'unlocked'","extra":1},)"
        R"({"defaultValue":null,"isPrimaryKey":true,"name":"id","isNotNull":true,"type":"TEXT"},)"
        R"({"defaultValue":"''","isPrimaryKey":false,"name":"occurredAt","isNotNull":true,)"
        R"("type":"TEXT"}])";
    write([&](db::Database& db) {
        db.execute("INSERT INTO tessmoor_icloud_recordTypes VALUES ('lockEvents', ?, ?)",
                   {Value(lockEvents().schema), Value(stored)});
    });

    const auto read = write([](db::Database& db) {
        return fetchAllRecordTypes(db, sql::Select(RecordType::tableDescription()));
    });

    ASSERT_EQ(read.size(), 1u);
    // The parsed record type equals the built one, so the null default read as absent and the
    // extra key was ignored.
    EXPECT_EQ(read[0], lockEvents());
    EXPECT_EQ(hashOf(read[0]), hashOf(lockEvents()));
}

TEST_F(MetadatabaseTest, ColumnsThatAreNoJSONArrayFailTheFetchWithTheJSONError) {
    // Cases: not JSON at all; an object instead of an array; a column without "isNotNull";
    // "isPrimaryKey" as a number instead of a boolean.
    const char* texts[] = {
        "not json",
        "{\"name\":\"id\"}",
        "[{\"isPrimaryKey\":true,\"name\":\"id\",\"type\":\"TEXT\"}]",
        "[{\"isPrimaryKey\":1,\"name\":\"id\",\"isNotNull\":true,\"type\":\"TEXT\"}]",
    };
    for (const char* text : texts) {
        write([&](db::Database& db) {
            // Clearing the table first leaves only the one malformed row for each fetch.
            db.execute("DELETE FROM tessmoor_icloud_recordTypes");
            db.execute("INSERT INTO tessmoor_icloud_recordTypes VALUES ('t', 's', ?)",
                       {Value(text)});
        });
        EXPECT_THROW(write([](db::Database& db) {
                         fetchAllRecordTypes(db, sql::Select(RecordType::tableDescription()));
                     }),
                     nlohmann::json::exception)
            << text;
    }
}

}  // namespace
