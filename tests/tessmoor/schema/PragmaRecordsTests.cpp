#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/schema/PragmaDatabaseList.h"
#include "tessmoor/schema/PragmaForeignKeyCheck.h"
#include "tessmoor/schema/PragmaForeignKeyList.h"
#include "tessmoor/schema/PragmaIndexList.h"
#include "tessmoor/schema/PragmaTableInfo.h"
#include "tessmoor/schema/SQLiteSchema.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

namespace {

using schematest::SchemaTest;
using schematest::table;
using schematest::thrownDecodingError;
using tessmoor::ForeignKeyAction;
using tessmoor::PragmaForeignKeyCheck;
using tessmoor::PragmaForeignKeyList;
using tessmoor::PragmaIndexList;
using tessmoor::PragmaTableInfo;
using tessmoor::SQLiteSchema;

// The fields of a record, to compare rows as a whole.
auto fields(const PragmaTableInfo& c) {
    // Only these members are compared, in this order; a record member left out of the tuple is not
    // tested.
    return std::tuple(c.columnID, c.name, c.type, c.isNotNull, c.defaultValue, c.isPrimaryKey);
}
auto fields(const PragmaForeignKeyList& k) {
    return std::tuple(k.id, k.sequence, k.table, k.from, k.to, k.onUpdate, k.onDelete, k.match);
}
auto fields(const PragmaIndexList& i) {
    return std::tuple(i.name, i.isUnique, i.origin, i.isPartial);
}
auto fields(const PragmaForeignKeyCheck& c) {
    return std::tuple(c.table, c.rowid, c.parent, c.index);
}
auto fields(const SQLiteSchema& s) {
    return std::tuple(s.type, s.name, s.tableName, s.sql);
}
template <class R>
auto allFields(const std::vector<R>& records) {
    // decltype does not evaluate records.front(), so the element type is found even when records
    // is empty.
    std::vector<decltype(fields(records.front()))> out;
    for (const auto& record : records) out.push_back(fields(record));
    return out;
}

template <class R>
std::vector<R> readAll(db::Database& db, const sql::TableDescription& base) {
    // Selects every column the record's description gives for the base table, and decodes each row
    // as R.
    return tessmoor::fetchAllValues<R>(db, sql::Select(R::tableDescription(base)));
}

TEST_F(SchemaTest, TableInfoReadsEveryColumnInOrder) {
    using Row = decltype(fields(std::declval<PragmaTableInfo>()));
    // lockEvents is the fixture's table. defaultValue holds the default as SQL text, so "''" is an
    // empty string literal, and a column without a default yields nullopt.
    EXPECT_EQ(allFields(readAll<PragmaTableInfo>(connection, lockEvents())),
              (std::vector<Row>{
                  {0, "id", "TEXT", true, std::nullopt, true},
                  {1, "deviceName", "TEXT", true, "''", false},
                  {2, "localUser", "TEXT", true, "''", false},
                  {3, "state", "TEXT", true, "'unlocked'", false},
                  {4, "occurredAt", "TEXT", true, "''", false},
              }));

    // With a composite PRIMARY KEY both a and b are flagged. DEFAULT NULL comes back as the text
    // "NULL", not nullopt, and the untyped c has type "".
    connection.execute(
        "CREATE TABLE pairs (a INTEGER, b TEXT DEFAULT NULL, c, PRIMARY KEY (a, b))");
    EXPECT_EQ(allFields(readAll<PragmaTableInfo>(connection, table("pairs"))),
              (std::vector<Row>{
                  {0, "a", "INTEGER", false, std::nullopt, true},
                  {1, "b", "TEXT", false, "NULL", true},
                  {2, "c", "", false, std::nullopt, false},
              }));
    // An unknown table yields no rows rather than an error.
    EXPECT_TRUE(readAll<PragmaTableInfo>(connection, table("missing")).empty());
}

TEST_F(SchemaTest, ATableNameReachesThePragmaFunctionAsAQuotedLiteral) {
    connection.execute("CREATE TABLE \"it's\" (\"it's\" TEXT)");
    const sql::Select select(PragmaTableInfo::tableDescription(table("it's")));
    // The table name is written into the SQL as a string literal with its quote doubled. The alias
    // is the name plus "TableInfo" in double quotes.
    EXPECT_NE(
        select.queryFragment().sql().find("FROM pragma_table_info('it''s') AS \"it'sTableInfo\""),
        std::string::npos)
        << select.queryFragment().sql();

    const auto columns = tessmoor::fetchAllValues<PragmaTableInfo>(connection, select);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].name, "it's");

    // A name made to end the literal stays one name: the table it names does not exist.
    EXPECT_TRUE(
        readAll<PragmaTableInfo>(connection, table("x') UNION SELECT 9, 'name', '', 0, NULL, 0 --"))
            .empty());
}

TEST_F(SchemaTest, ForeignKeyListReadsActionsAndColumnPairs) {
    connection.execute(
        "CREATE TABLE parents (id TEXT PRIMARY KEY, code TEXT, UNIQUE (id, code));"
        "CREATE TABLE children ("
        "  id TEXT PRIMARY KEY,"
        "  parentID TEXT REFERENCES parents(id) ON DELETE SET NULL,"
        "  plainID TEXT REFERENCES parents(id),"
        "  pairID TEXT, pairCode TEXT,"
        "  FOREIGN KEY (pairID, pairCode) REFERENCES parents(id, code) ON UPDATE CASCADE)");

    using Row = decltype(fields(std::declval<PragmaForeignKeyList>()));
    const auto none = ForeignKeyAction::noAction;
    // Expected order: the two-column table constraint comes first as id 0, with seq 0 and 1, then
    // plainID as 1 and parentID as 2. SQLite reports "NONE" for match when none was written.
    EXPECT_EQ(allFields(readAll<PragmaForeignKeyList>(connection, table("children"))),
              (std::vector<Row>{
                  {0, 0, "parents", "pairID", "id", ForeignKeyAction::cascade, none, "NONE"},
                  {0, 1, "parents", "pairCode", "code", ForeignKeyAction::cascade, none, "NONE"},
                  {1, 0, "parents", "plainID", "id", none, none, "NONE"},
                  {2, 0, "parents", "parentID", "id", none, ForeignKeyAction::setNull, "NONE"},
              }));
    // lockEvents has no foreign keys, so the list is empty.
    EXPECT_TRUE(readAll<PragmaForeignKeyList>(connection, lockEvents()).empty());
}

TEST_F(SchemaTest, AForeignKeyWithoutAParentColumnFailsTheWholeRead) {
    connection.execute(
        "CREATE TABLE parents (id TEXT PRIMARY KEY);"
        "CREATE TABLE children (id TEXT PRIMARY KEY, parentID TEXT REFERENCES parents)");
    // REFERENCES parents without a column leaves "to" NULL. The record needs a value there, so the
    // read fails at column index 4 rather than skipping the row.
    const auto error =
        thrownDecodingError([&] { readAll<PragmaForeignKeyList>(connection, table("children")); });
    EXPECT_EQ(std::tuple(error.columnIndex, error.columnName), std::tuple(4, "to"));
}

TEST_F(SchemaTest, IndexListTellsHowEachIndexCameToBe) {
    connection.execute(
        "CREATE TABLE tagged (id TEXT PRIMARY KEY, tag TEXT UNIQUE, rank INTEGER);"
        "CREATE INDEX tagged_rank ON tagged (rank) WHERE rank > 0");

    using Row = decltype(fields(std::declval<PragmaIndexList>()));
    auto indexes = allFields(readAll<PragmaIndexList>(connection, table("tagged")));
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<Row>{
                           {"sqlite_autoindex_tagged_1", true, "pk", false},
                           {"sqlite_autoindex_tagged_2", true, "u", false},
                           {"tagged_rank", false, "c", true},
                       }));
}

TEST_F(SchemaTest, DatabaseListNamesTheAttachedDatabaseAndItsFile) {
    const auto file = temporaryPath("metadata.sqlite").string();
    // The file path is bound as a parameter; the schema name is quoted as an identifier.
    connection.execute("ATTACH DATABASE ? AS \"tessmoor_icloud\"", {file});

    // main comes first with sequence 0, followed by the attached database with its file path.
    const auto databases = tessmoor::fetchAllTableRows<tessmoor::PragmaDatabaseList>(connection);
    ASSERT_EQ(databases.size(), 2u);
    EXPECT_EQ(std::tuple(databases[0].sequence, databases[0].name), std::tuple(0, "main"));
    EXPECT_EQ(databases[1].name, "tessmoor_icloud");
    EXPECT_EQ(databases[1].file, file);
}

TEST_F(SchemaTest, ForeignKeyCheckReportsEveryViolatingRow) {
    // Foreign keys are turned off so the inserts can leave children 'b' and 'c' pointing at
    // missing parents.
    connection.execute(
        "PRAGMA foreign_keys = OFF;"
        "CREATE TABLE parents (id TEXT PRIMARY KEY);"
        "CREATE TABLE children (id TEXT PRIMARY KEY, parentID TEXT REFERENCES parents(id));"
        "INSERT INTO parents VALUES ('p');"
        "INSERT INTO children VALUES ('a', 'p'), ('b', 'gone'), ('c', 'lost')");
    const auto checks = tessmoor::fetchAllForeignKeyChecks(
        connection, sql::Select(PragmaForeignKeyCheck::tableDescription()));

    using Row = decltype(fields(std::declval<PragmaForeignKeyCheck>()));
    // Rows 2 and 3 are 'b' and 'c', in insertion order, and index 0 is the only foreign key of
    // children. Row 'a' has its parent and is not reported.
    EXPECT_EQ(allFields(checks),
              (std::vector<Row>{{"children", 2, "parents", 0}, {"children", 3, "parents", 0}}));

    // A table without row ids has none to report, and its violation fails the read.
    connection.execute(
        "CREATE TABLE keyed (id TEXT PRIMARY KEY, parentID TEXT REFERENCES parents(id))"
        " WITHOUT ROWID;"
        "INSERT INTO keyed VALUES ('k', 'gone')");
    // A WITHOUT ROWID table reports its violation with a NULL rowid. The record needs one, so the
    // whole fetch fails on "rowid".
    EXPECT_EQ(thrownDecodingError([&] {
                  tessmoor::fetchAllForeignKeyChecks(
                      connection, sql::Select(PragmaForeignKeyCheck::tableDescription()));
              }).columnName,
              "rowid");
}

TEST_F(SchemaTest, ForeignKeyCheckRowsAreWholeOrTheFetchFails) {
    // A stand-in table with the check's columns, to hold rows SQLite would not report.
    auto standIn = PragmaForeignKeyCheck::tableDescription();
    standIn.alias.reset();
    standIn.fromText.reset();
    standIn.name = "checks";
    connection.execute(
        "CREATE TABLE checks (\"table\" TEXT, \"rowid\" INTEGER, parent TEXT, fkid INTEGER);"
        "INSERT INTO checks VALUES ('children', 1, 'parents', 0), ('children', 2, NULL, NULL)");
    const auto error = thrownDecodingError(
        [&] { tessmoor::fetchAllForeignKeyChecks(connection, sql::Select(standIn)); });
    // The second row's NULL parent fails the fetch at column index 2, even though the first row is
    // whole.
    EXPECT_EQ(std::tuple(error.columnIndex, error.columnName), std::tuple(2, "parent"));
    // With none() the same table reads as empty without error, since decoding only fails on a row
    // that is read.
    EXPECT_TRUE(
        tessmoor::fetchAllForeignKeyChecks(connection, sql::Select(standIn).none()).empty());
}

TEST_F(SchemaTest, SchemaObjectsAreTheMainDatabasesOwnOfEveryKind) {
    connection.execute(
        "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT);"
        "CREATE INDEX notes_body ON notes (body);"
        "CREATE VIEW bodies AS SELECT body FROM notes;"
        "CREATE TRIGGER notes_touch AFTER UPDATE ON notes BEGIN SELECT 1; END;"
        "CREATE TEMP TRIGGER notes_temp AFTER INSERT ON notes BEGIN SELECT 1; END;"
        "ATTACH DATABASE ':memory:' AS other;"
        "CREATE TABLE other.elsewhere (x)");
    const auto schema = SQLiteSchema::tableDescription();
    // Filters on tbl_name with a bound value. The temp trigger and the attached database's table
    // do not show, and the automatic index for the primary key does, with a NULL sql.
    const auto objects = tessmoor::fetchAllSchemaObjects(
        connection,
        sql::Select(schema).where(schema.columnReference("tbl_name").append(" = ").bind("notes")));

    using Type = SQLiteSchema::ObjectType;
    using Row = decltype(fields(std::declval<SQLiteSchema>()));
    auto rows = allFields(objects);
    // Sorted so the comparison does not depend on the order sqlite_schema returns rows in.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(
        rows,
        (std::vector<Row>{
            {Type::table, "notes", "notes", "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT)"},
            {Type::index, "notes_body", "notes", "CREATE INDEX notes_body ON notes (body)"},
            {Type::index, "sqlite_autoindex_notes_1", "notes", std::nullopt},
            {Type::trigger, "notes_touch", "notes",
             "CREATE TRIGGER notes_touch AFTER UPDATE ON notes BEGIN SELECT 1; END"},
        }));

    const auto views = tessmoor::fetchAllSchemaObjects(
        connection,
        sql::Select(schema).where(schema.columnReference("type").append(" = ").bind("view")));
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].type, Type::view);

    // Reads the sql column alone as optional text. Ordered by name, the automatic index sorts
    // last, so its NULL sql is the final entry.
    const auto texts = tessmoor::fetchAllOptionalTexts(
        connection, sql::Select(schema)
                        .column(schema.columnReference("sql"))
                        .where(schema.columnReference("tbl_name").append(" = ").bind("notes"))
                        .orderBy(schema.columnReference("name")));
    EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{
                         "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT)",
                         "CREATE INDEX notes_body ON notes (body)",
                         "CREATE TRIGGER notes_touch AFTER UPDATE ON notes BEGIN SELECT 1; END",
                         std::nullopt}));
}

TEST_F(SchemaTest, SchemaRowsOutsideTheRecordsRulesFailTheFetch) {
    // A plain table named objects stands in for sqlite_schema, so rows SQLite would never store
    // can be decoded.
    auto standIn = SQLiteSchema::tableDescription();
    standIn.name = "objects";
    connection.execute(
        "CREATE TABLE objects (type TEXT, name TEXT, tbl_name TEXT, sql TEXT);"
        "INSERT INTO objects VALUES ('table', 't', 't', NULL)");
    // A NULL sql decodes as nullopt; only name may not be NULL.
    const auto made = tessmoor::fetchAllSchemaObjects(connection, sql::Select(standIn));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].sql, std::nullopt);

    // A NULL name fails the whole fetch at column index 1.
    connection.execute("INSERT INTO objects VALUES ('table', NULL, 't', NULL)");
    const auto error = thrownDecodingError(
        [&] { tessmoor::fetchAllSchemaObjects(connection, sql::Select(standIn)); });
    EXPECT_EQ(std::tuple(error.columnIndex, error.columnName), std::tuple(1, "name"));

    // A type written in another case is not one of the object types. The failure is a
    // DataCorruptedError, not a decoding error naming a column.
    connection.execute("DELETE FROM objects; INSERT INTO objects VALUES ('TABLE', 't', 't', NULL)");
    EXPECT_THROW(tessmoor::fetchAllSchemaObjects(connection, sql::Select(standIn)),
                 sql::DataCorruptedError);
}

}  // namespace
