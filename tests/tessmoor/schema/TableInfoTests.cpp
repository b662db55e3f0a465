/*
 * Checks the schema records read from a live SQLite table against the fixture's lockEvents table
 * and tables made in each test. TableInfo rows are read through TableInfo::select into a
 * TableInfoSet, and their JSON form is tested both ways through decodeTableInfoSet. ForeignKey
 * rows are read through ForeignKey::select and reduced to tuples of their fields. Further tests
 * confirm that rows breaking the records' rules make the read throw rather than return.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/schema/ForeignKey.h"
#include "tessmoor/schema/TableInfo.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

namespace {

using nlohmann::json;
using schematest::SchemaTest;
using schematest::table;
using tessmoor::ForeignKey;
using tessmoor::ForeignKeyAction;
using tessmoor::TableInfo;
using tessmoor::TableInfoSet;

// Collecting into a set makes the comparison ignore row order and merge equal rows.
TableInfoSet columnsOf(db::Database& db, const sql::TableDescription& base) {
    const auto rows = tessmoor::fetchAllValues<TableInfo>(db, TableInfo::select(base));
    return TableInfoSet(rows.begin(), rows.end());
}

// Reduces a key to its compared fields so that whole vectors of keys can be compared with
// EXPECT_EQ.
auto fields(const ForeignKey& k) {
    return std::tuple(k.table, k.from, k.to, k.onUpdate, k.onDelete, k.isNotNull);
}

std::vector<decltype(fields(std::declval<ForeignKey>()))> foreignKeysOf(
    db::Database& db, const sql::TableDescription& base) {
    std::vector<decltype(fields(std::declval<ForeignKey>()))> out;
    for (const auto& key : tessmoor::fetchAllValues<ForeignKey>(db, ForeignKey::select(base)))
        out.push_back(fields(key));
    return out;
}

TEST_F(SchemaTest, ColumnDescriptionsOfATableAreItsFiveColumns) {
    // Defaults appear as SQL text, quotes included, and the key column has no default at all. A
    // table that does not exist gives an empty set, not an error.
    EXPECT_EQ(columnsOf(connection, lockEvents()), (TableInfoSet{
                                                       {std::nullopt, true, "id", true, "TEXT"},
                                                       {"''", false, "deviceName", true, "TEXT"},
                                                       {"''", false, "localUser", true, "TEXT"},
                                                       {"'unlocked'", false, "state", true, "TEXT"},
                                                       {"''", false, "occurredAt", true, "TEXT"},
                                                   }));
    EXPECT_TRUE(columnsOf(connection, table("missing")).empty());
}

// Only the default of "state" changes, yet that alone makes its record new. The default therefore
// takes part in a record's equality, and the other four records still match the stored set.
TEST_F(SchemaTest, AChangedDefaultMakesTheColumnNewToTheStoredSet) {
    const TableInfoSet stored = columnsOf(connection, lockEvents());
    connection.execute(
        "DROP TABLE \"lockEvents\";"
        "CREATE TABLE \"lockEvents\" (\"id\" TEXT PRIMARY KEY NOT NULL,"
        " \"deviceName\" TEXT NOT NULL DEFAULT '', \"localUser\" TEXT NOT NULL DEFAULT '',"
        " \"state\" TEXT NOT NULL DEFAULT 'locked', \"occurredAt\" TEXT NOT NULL DEFAULT '')");

    std::vector<TableInfo> added;
    for (const auto& info : columnsOf(connection, lockEvents())) {
        if (!stored.contains(info)) added.push_back(info);
    }
    EXPECT_EQ(added, (std::vector<TableInfo>{{"'locked'", false, "state", true, "TEXT"}}));
}

TEST(TableInfo, NoDefaultAndTheDefaultNULLAreDifferentColumns) {
    const TableInfo none{std::nullopt, false, "note", false, "TEXT"};
    const TableInfo null{"NULL", false, "note", false, "TEXT"};
    EXPECT_NE(none, null);
    // The set merges the duplicate of none and keeps the NULL default apart from it, so it holds 2
    // records.
    EXPECT_EQ((TableInfoSet{none, null, none}).size(), 2u);
}

TEST(TableInfo, JSONLeavesAnAbsentDefaultOutAndReadsNullAsAbsent) {
    const TableInfo state{"'unlocked'", false, "state", true, "TEXT"};
    const TableInfo id{std::nullopt, true, "id", true, "TEXT"};
    // An absent default is omitted from the JSON rather than written as null.
    EXPECT_EQ(json(state), json::parse(R"({"defaultValue": "'unlocked'", "isPrimaryKey": false,
                                          "name": "state", "isNotNull": true, "type": "TEXT"})"));
    EXPECT_EQ(json(id), json::parse(R"({"isPrimaryKey": true, "name": "id", "isNotNull": true,
                                       "type": "TEXT"})"));

    // Reading accepts an explicit null default as absent and ignores the unknown key "extra".
    EXPECT_EQ(json::parse(R"({"defaultValue": null, "isPrimaryKey": true, "name": "id",
                              "isNotNull": true, "type": "TEXT", "extra": 1})")
                  .get<TableInfo>(),
              id);

    const TableInfoSet set{state, id};
    EXPECT_EQ(tessmoor::decodeTableInfoSet(tessmoor::tableInfoSetJSON(set)), set);
    // Decoding a list that names id twice yields the same two-record set.
    EXPECT_EQ(tessmoor::decodeTableInfoSet("[" + json(id).dump() + "," + json(state).dump() + "," +
                                           json(id).dump() + "]"),
              set);
}

TEST(TableInfo, JSONWithoutARequiredKeyOrOfAnotherTypeIsRefused) {
    // The cases show a number where a bool is needed, a missing isNotNull, a numeric name, a
    // numeric default, an object where a list is needed, a list as an element, and text that is
    // not JSON. Each must raise a json::exception.
    const char* refused[] = {
        R"([{"isPrimaryKey": true, "name": "id", "isNotNull": 1, "type": "TEXT"}])",
        R"([{"isPrimaryKey": true, "name": "id", "type": "TEXT"}])",
        R"([{"isPrimaryKey": true, "name": 7, "isNotNull": true, "type": "TEXT"}])",
        R"([{"defaultValue": 0, "isPrimaryKey": true, "name": "id", "isNotNull": true,
             "type": "TEXT"}])",
        R"({"isPrimaryKey": true, "name": "id", "isNotNull": true, "type": "TEXT"})",
        R"([["id"]])",
        "not JSON",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(tessmoor::decodeTableInfoSet(text), json::exception);
    }
}

TEST_F(SchemaTest, ForeignKeysCarryTheirActionsAndWhetherTheChildColumnIsRequired) {
    // "pairs" has one composite key. It is read as one row per column pair, in column order.
    connection.execute(
        "CREATE TABLE lists (id TEXT PRIMARY KEY, code TEXT, UNIQUE (id, code));"
        "CREATE TABLE items (id TEXT PRIMARY KEY,"
        " listID TEXT NOT NULL REFERENCES lists(id) ON DELETE CASCADE);"
        "CREATE TABLE notes (id TEXT PRIMARY KEY, listID TEXT REFERENCES lists(id));"
        "CREATE TABLE pairs (id TEXT PRIMARY KEY, listID TEXT, listCode TEXT,"
        " FOREIGN KEY (listID, listCode) REFERENCES lists(id, code))");

    using Row = decltype(fields(std::declval<ForeignKey>()));
    const auto none = ForeignKeyAction::noAction;
    // isNotNull follows the child column's NOT NULL, and the actions not given in the SQL read as
    // noAction.
    EXPECT_EQ(foreignKeysOf(connection, table("items")),
              (std::vector<Row>{{"lists", "listID", "id", none, ForeignKeyAction::cascade, true}}));
    EXPECT_EQ(foreignKeysOf(connection, table("notes")),
              (std::vector<Row>{{"lists", "listID", "id", none, none, false}}));
    EXPECT_EQ(foreignKeysOf(connection, table("pairs")),
              (std::vector<Row>{{"lists", "listID", "id", none, none, false},
                                {"lists", "listCode", "code", none, none, false}}));
    EXPECT_TRUE(foreignKeysOf(connection, lockEvents()).empty());
    EXPECT_TRUE(foreignKeysOf(connection, table("missing")).empty());
}

TEST_F(SchemaTest, ForeignKeyRowsOutsideTheRecordsRulesFailTheRead) {
    connection.execute(
        "CREATE TABLE lists (id TEXT PRIMARY KEY);"
        "CREATE TABLE items (id TEXT PRIMARY KEY, listID TEXT REFERENCES lists)");
    // A REFERENCES clause without a parent column makes SQLite report NULL for "to". That required
    // column is the one the decoding error names.
    EXPECT_EQ(schematest::thrownDecodingError([&] {
                  foreignKeysOf(connection, table("items"));
              }).columnName,
              "to");

    // The record's own table does not exist; one made in its image holds an action's text
    // in the wrong case.
    connection.execute(
        "CREATE TABLE \"foreignKeys\" (\"table\", \"from\", \"to\", onUpdate, onDelete, isNotNull);"
        "INSERT INTO \"foreignKeys\" VALUES ('lists', 'listID', 'id', 'cascade', 'NO ACTION', 0)");
    // A value outside the action set is refused as corrupt data instead of being read.
    EXPECT_THROW(tessmoor::fetchAllTableRows<ForeignKey>(connection), sql::DataCorruptedError);
}

}  // namespace
