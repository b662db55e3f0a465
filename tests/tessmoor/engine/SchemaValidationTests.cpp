/*
 * Tests the checks that run before synchronization starts. They cover which primary keys a
 * synchronized table may have, how given tables are deduplicated and indexed by name, and how
 * names are quoted into error messages. They also cover the text of each error reason, which
 * schema shapes are refused and which refusal wins, and the parents-first order of tables. Each
 * schema case gets a fresh database file from userDatabaseWithSchema and goes through checkSchema.
 * That helper calls the steps in construction's order, so the first step to throw decides the
 * error the case expects.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/DebugQuoted.h"
#include "tessmoor/engine/SchemaError.h"
#include "tessmoor/engine/SchemaValidation.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tests/tessmoor/engine/SchemaFixture.h"

using enginetest::RecordType;
using enginetest::textKeyedTable;
using enginetest::thrownAs;
using enginetest::userDatabaseWithSchema;
using tessmoor::SchemaError;
using tessmoor::SynchronizableTable;

namespace {

// The checks in the order construction runs them: tables gathered, foreign keys read, the
// order worked out, the schema validated.
tessmoor::TablesByOrder checkSchema(db::DatabaseWriter& database,
                                    const std::vector<SynchronizableTable>& given) {
    // The second list is empty, so only the given tables are gathered, each kept once at its first
    // place.
    const auto tables = tessmoor::deduplicatedTables(given, {});
    const auto byName = tessmoor::tablesByName(tables);
    // Foreign keys are read for every gathered table, before ordering, because validateSchema
    // needs them along with the name index.
    const auto foreignKeys = tessmoor::readForeignKeys(database, tables);
    // Ordering runs before validation, so a cycle is reported even when the same schema also has a
    // bad name, a bad action or a unique column.
    auto order = tessmoor::orderTables(database, tables, byName);
    tessmoor::validateSchema(database, tables, byName, foreignKeys);
    // The order is returned only when validation throws nothing.
    return order;
}

// A table is accepted only with a primary key that is present, not generated, and of text, UUID or
// 64-bit integer kind. Every other shape throws std::invalid_argument.
TEST(SynchronizableTable, AcceptsOnlyKeysThatNameRecords) {
    using sql::ColumnKind;
    struct Case {
        const char* label;
        std::optional<std::string> primaryKey;
        ColumnKind kind;
        bool generated;
        bool accepted;
    };
    const Case cases[] = {
        {"text key", "id", ColumnKind::text, false, true},
        {"UUID key", "id", ColumnKind::uuid, false, true},
        {"integer key", "id", ColumnKind::int64, false, true},
        {"no primary key", std::nullopt, ColumnKind::text, false, false},
        {"generated key", "id", ColumnKind::text, true, false},
        {"double key", "id", ColumnKind::real, false, false},
        {"bytes key", "id", ColumnKind::bytes, false, false},
        {"date key", "id", ColumnKind::date, false, false},
        {"boolean key", "id", ColumnKind::boolean, false, false},
        {"unsigned key", "id", ColumnKind::uint64, false, false},
    };
    // Each case builds the same two-column "things" table and varies only the key column's kind,
    // its generated flag and whether a primary key is named.
    for (const auto& c : cases) {
        const sql::TableDescription description{
            .name = "things",
            .columns = {{.name = "id", .kind = c.kind, .generated = c.generated},
                        {.name = "title", .kind = ColumnKind::text}},
            .primaryKey = c.primaryKey};
        // thrownAs catches only std::invalid_argument. Any other exception leaves the lambda and
        // fails the test.
        const auto error = thrownAs<std::invalid_argument>(
            [&] { SynchronizableTable(typeid(RecordType<0>), description); });
        EXPECT_EQ(!error.has_value(), c.accepted) << c.label;
        if (error) {
            // Every refusal must name the table in its quoted form, so the message is searched for
            // "things" with its quotes.
            EXPECT_NE(std::string(error->what()).find("\"things\""), std::string::npos);
        }
    }
}

// Deduplication keeps each table at its first appearance across both lists. For {b, a, b} then {c,
// a}, the second b and the second a are dropped, giving b, a, c.
TEST(SynchronizableTable, GatheredOnceInFirstPlaceAndOneTypePerName) {
    const auto a = textKeyedTable<1>("a");
    const auto b = textKeyedTable<2>("b");
    const auto c = textKeyedTable<3>("c");
    const auto tables = tessmoor::deduplicatedTables({b, a, b}, {c, a});
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].tableName(), "b");
    EXPECT_EQ(tables[1].tableName(), "a");
    EXPECT_EQ(tables[2].tableName(), "c");

    // Same name, different record type: the tables are unequal, so deduplication would keep both.
    const auto sameName = textKeyedTable<4>("a");
    EXPECT_FALSE(a == sameName);
    // tablesByName refuses two distinct tables under one name. Distinct names give one entry each.
    EXPECT_TRUE(thrownAs<std::invalid_argument>([&] { tessmoor::tablesByName({a, sameName}); }));
    EXPECT_EQ(tessmoor::tablesByName({a, b}).size(), 2u);
}

TEST(SchemaError, NamesAreQuotedSoTheyCannotBreakTheMessage) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"two\nlines\tand\rmore", R"("two\nlines\tand\rmore")"},
        {std::string("nul\0byte", 8), R"("nul\0byte")"},
        {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& [name, quoted] : cases) EXPECT_EQ(foundation::debugQuoted(name), quoted);
    // User-facing text is the same generic sentence for a cycle and for the unknown reason,
    // whether read through localizedDescription or what().
    EXPECT_EQ(SchemaError::cycleDetected().localizedDescription(),
              "Could not synchronize data with iCloud.");
    EXPECT_EQ(std::string(SchemaError::unknown().what()),
              "Could not synchronize data with iCloud.");
}

// debugDescription carries the detailed text even for the unknown reason, whose what() gives only
// the generic sentence.
TEST(SchemaError, EveryReasonWithoutASchemaHasItsText) {
    const std::pair<SchemaError, std::string> cases[] = {
        {SchemaError::metadatabaseMismatch("/x/a.sqlite", "/y/b.sqlite"),
         "Metadatabase attached in 'prepareDatabase' does not match metadatabase prepared in "
         "'SyncEngine.init'. Are different CloudKit container identifiers being provided?"},
        {SchemaError::noCloudKitContainer(),
         "No default CloudKit container found. Make sure to enable iCloud entitlements in your "
         "app's \"Signing & Capabilities\" and add a container identifier."},
        {SchemaError::unknown(),
         "Expected to load a database path from the connection, but failed to do so."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.debugDescription(), text);
    // reason() yields a variant, so std::get throws if the alternative is not
    // MetadatabaseMismatch. The two paths must keep their argument order.
    const auto mismatch = std::get<SchemaError::MetadatabaseMismatch>(
        SchemaError::metadatabaseMismatch("/x/a.sqlite", "/y/b.sqlite").reason());
    EXPECT_EQ(mismatch.attachedPath, "/x/a.sqlite");
    EXPECT_EQ(mismatch.syncEngineConfiguredPath, "/y/b.sqlite");
}

// One schema per refusal, and the schemas that pass.
TEST(SchemaValidation, RefusesEachUnsupportedShapeWithItsText) {
    struct Case {
        const char* label;
        std::string schema;
        std::vector<SynchronizableTable> tables;
        std::optional<std::string> text;  // none: accepted
    };
    // A name with a quote and a newline shows that foreign-key messages quote both table and
    // column through debugQuoted, as "we\"ird\nkids".
    const std::string weird = "we\"ird\nkids";
    // The cases fix the precedence: a cycle beats a bad name, a name beats a foreign-key failure,
    // and a foreign-key failure beats uniqueness. The delete-action rule bites only when a table
    // has a single foreign key. ON UPDATE actions and plain indexes are never refused.
    const Case cases[] = {
        {"colon in a table name",
         R"(CREATE TABLE "a:b" ("id" TEXT PRIMARY KEY);)",
         {textKeyedTable<1>("a:b")},
         "Table name contains invalid character ':'"},
        {"table name outside ASCII",
         R"(CREATE TABLE "notes" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "événements" ("id" TEXT PRIMARY KEY);)",
         {textKeyedTable<1>("notes"), textKeyedTable<2>("événements")},
         "Table name \"événements\" contains a character outside ASCII, which a record name "
         "cannot hold"},
        {"parent not synchronized, names quoted",
         R"(CREATE TABLE "parents" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "we""ird
kids" ("id" TEXT PRIMARY KEY,
                   "pa""rent" TEXT REFERENCES "parents"("id") ON DELETE CASCADE);)",
         {textKeyedTable<1>(weird)},
         "Foreign key \"we\\\"ird\\nkids\".\"pa\\\"rent\" references table \"parents\" that is "
         "not synchronized. Update 'SyncEngine.init' to synchronize \"parents\". "},
        {"only key without ON DELETE",
         R"(CREATE TABLE "parents" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "kids" ("id" TEXT PRIMARY KEY, "parentID" TEXT REFERENCES "parents"("id"));)",
         {textKeyedTable<1>("parents"), textKeyedTable<2>("kids")},
         "Foreign key \"kids\".\"parentID\" action not supported. Must be 'CASCADE', "
         "'SET DEFAULT' or 'SET NULL'."},
        {"only key ON DELETE RESTRICT",
         R"(CREATE TABLE "parents" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "kids" ("id" TEXT PRIMARY KEY,
                   "parentID" TEXT REFERENCES "parents"("id") ON DELETE RESTRICT ON UPDATE CASCADE);)",
         {textKeyedTable<1>("parents"), textKeyedTable<2>("kids")},
         "Foreign key \"kids\".\"parentID\" action not supported. Must be 'CASCADE', "
         "'SET DEFAULT' or 'SET NULL'."},
        {"UNIQUE column",
         R"(CREATE TABLE "tags" ("id" TEXT PRIMARY KEY, "title" TEXT UNIQUE);)",
         {textKeyedTable<1>("tags")},
         "Uniqueness constraints are not supported for synchronized tables."},
        {"unique index, on a private table",
         R"(CREATE TABLE "tags" ("id" TEXT PRIMARY KEY, "title" TEXT);
            CREATE UNIQUE INDEX "tagTitles" ON "tags"("title");)",
         {textKeyedTable<1>("tags")},
         "Uniqueness constraints are not supported for synchronized tables."},
        {"table referring to itself",
         R"(CREATE TABLE "nodes" ("id" TEXT PRIMARY KEY,
                   "parentID" TEXT REFERENCES "nodes"("id") ON DELETE CASCADE);)",
         {textKeyedTable<1>("nodes")},
         "Cycles are not currently permitted in schemas, e.g. a table that references itself."},
        {"two tables referring to each other",
         R"(CREATE TABLE "a" ("id" TEXT PRIMARY KEY, "bID" TEXT REFERENCES "b"("id") ON DELETE CASCADE);
            CREATE TABLE "b" ("id" TEXT PRIMARY KEY, "aID" TEXT REFERENCES "a"("id") ON DELETE CASCADE);)",
         {textKeyedTable<1>("a"), textKeyedTable<2>("b")},
         "Cycles are not currently permitted in schemas, e.g. a table that references itself."},
        {"cycle wins over a bad name, a bad action and a unique column",
         R"(CREATE TABLE "x:y" ("id" TEXT PRIMARY KEY, "u" TEXT UNIQUE,
                   "selfID" TEXT REFERENCES "x:y"("id"));)",
         {textKeyedTable<1>("x:y")},
         "Cycles are not currently permitted in schemas, e.g. a table that references itself."},
        {"bad name wins over a foreign key failure",
         R"(CREATE TABLE "p" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "k" ("id" TEXT PRIMARY KEY, "pID" TEXT REFERENCES "p"("id"));
            CREATE TABLE "n:m" ("id" TEXT PRIMARY KEY);)",
         {textKeyedTable<1>("k"), textKeyedTable<2>("n:m")},
         "Table name contains invalid character ':'"},
        {"foreign key failure wins over uniqueness",
         R"(CREATE TABLE "u" ("id" TEXT PRIMARY KEY, "title" TEXT UNIQUE);
            CREATE TABLE "p" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "k" ("id" TEXT PRIMARY KEY, "pID" TEXT REFERENCES "p"("id") ON DELETE CASCADE);)",
         {textKeyedTable<1>("u"), textKeyedTable<2>("k")},
         "Foreign key \"k\".\"pID\" references table \"p\" that is not synchronized. Update "
         "'SyncEngine.init' to synchronize \"p\". "},
        {"delete actions that follow the parent, any update action",
         R"(CREATE TABLE "p" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "c1" ("id" TEXT PRIMARY KEY, "pID" TEXT REFERENCES "p"("id") ON DELETE CASCADE ON UPDATE RESTRICT);
            CREATE TABLE "c2" ("id" TEXT PRIMARY KEY, "pID" TEXT REFERENCES "p"("id") ON DELETE SET NULL);
            CREATE TABLE "c3" ("id" TEXT PRIMARY KEY, "pID" TEXT DEFAULT 'x' REFERENCES "p"("id") ON DELETE SET DEFAULT);
            CREATE INDEX "c3Parents" ON "c3"("pID");)",
         {textKeyedTable<1>("p"), textKeyedTable<2>("c1"), textKeyedTable<3>("c2"),
          textKeyedTable<4>("c3")},
         std::nullopt},
        {"two foreign keys pass whatever their actions",
         R"(CREATE TABLE "p" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "q" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "k" ("id" TEXT PRIMARY KEY, "pID" TEXT REFERENCES "p"("id") ON DELETE RESTRICT,
                   "qID" TEXT REFERENCES "q"("id"));)",
         {textKeyedTable<1>("k"), textKeyedTable<2>("p"), textKeyedTable<3>("q")},
         std::nullopt},
        {"no tables", "", {}, std::nullopt},
    };
    // Each case gets its own numbered file, so tables created by one schema never sit beside
    // another case's.
    int file = 0;
    for (const auto& c : cases) {
        const auto database =
            userDatabaseWithSchema(c.schema, "case" + std::to_string(file++) + ".sqlite");
        // Only SchemaError is caught. Any other exception, such as one from executing the schema,
        // fails the test.
        const auto error = thrownAs<SchemaError>([&] { checkSchema(*database, c.tables); });
        // ASSERT stops the loop at the first case whose refusal or acceptance is wrong, before its
        // text is read.
        ASSERT_EQ(error.has_value(), c.text.has_value()) << c.label;
        if (error) {
            EXPECT_EQ(error->debugDescription(), *c.text) << c.label;
        }
    }
}

// The refusal carries the whole parsed key. Here the table field names the referenced table "p",
// NOT NULL sets isNotNull, and an omitted ON DELETE reads as noAction.
TEST(SchemaValidation, ForeignKeyReasonsCarryTheWholeKey) {
    const auto database = userDatabaseWithSchema(R"(
        CREATE TABLE "p" ("id" TEXT PRIMARY KEY);
        CREATE TABLE "k" ("id" TEXT PRIMARY KEY,
                          "pID" TEXT NOT NULL REFERENCES "p"("id") ON UPDATE SET NULL);)");
    // Both tables are synchronized, so the only check left to fail is the action of k's single
    // key, which has no ON DELETE.
    const auto refused = thrownAs<SchemaError>([&] {
        checkSchema(*database, {textKeyedTable<1>("p"), textKeyedTable<2>("k")});
    });
    ASSERT_TRUE(refused && refused->is<SchemaError::InvalidForeignKeyAction>());
    const auto& key = std::get<SchemaError::InvalidForeignKeyAction>(refused->reason()).foreignKey;
    EXPECT_EQ(key.table, "p");
    EXPECT_EQ(key.from, "pID");
    EXPECT_EQ(key.to, "id");
    EXPECT_EQ(key.onUpdate, tessmoor::ForeignKeyAction::setNull);
    EXPECT_EQ(key.onDelete, tessmoor::ForeignKeyAction::noAction);
    EXPECT_TRUE(key.isNotNull);

    // The same database with the parent left out fails as InvalidForeignKey, not as a bad action,
    // so the unsynchronized-parent check wins over the action check.
    const auto missing =
        thrownAs<SchemaError>([&] { checkSchema(*database, {textKeyedTable<2>("k")}); });
    ASSERT_TRUE(missing && missing->is<SchemaError::InvalidForeignKey>());
    EXPECT_EQ(std::get<SchemaError::InvalidForeignKey>(missing->reason()).foreignKey.from, "pID");
}

// Only tables that take part in a foreign key between synchronized tables get a rank. Ranks start
// at 0, run without gaps and put every parent before its children, whatever order the tables were
// given in.
TEST(TableOrder, ParentsComeFirstWithoutGaps) {
    struct Case {
        const char* label;
        std::string schema;
        std::vector<SynchronizableTable> tables;
        tessmoor::TablesByOrder order;
    };
    // In the diamond case, "alone" has no keys and "orphan" refers only to the unsynchronized
    // "other", so neither appears. With no foreign keys at all the map is empty.
    const Case cases[] = {
        {"chain given children first",
         R"(CREATE TABLE "a" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "b" ("id" TEXT PRIMARY KEY, "aID" TEXT REFERENCES "a"("id") ON DELETE CASCADE);
            CREATE TABLE "c" ("id" TEXT PRIMARY KEY, "bID" TEXT REFERENCES "b"("id") ON DELETE CASCADE);)",
         {textKeyedTable<3>("c"), textKeyedTable<2>("b"), textKeyedTable<1>("a")},
         {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"diamond, with an unrelated table and an unsynchronized parent",
         R"(CREATE TABLE "root" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "left" ("id" TEXT PRIMARY KEY, "rootID" TEXT REFERENCES "root"("id") ON DELETE CASCADE);
            CREATE TABLE "right" ("id" TEXT PRIMARY KEY, "rootID" TEXT REFERENCES "root"("id") ON DELETE CASCADE);
            CREATE TABLE "leaf" ("id" TEXT PRIMARY KEY, "leftID" TEXT REFERENCES "left"("id"),
                                 "rightID" TEXT REFERENCES "right"("id"));
            CREATE TABLE "alone" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "other" ("id" TEXT PRIMARY KEY);
            CREATE TABLE "orphan" ("id" TEXT PRIMARY KEY, "otherID" TEXT REFERENCES "other"("id"));)",
         {textKeyedTable<1>("leaf"), textKeyedTable<2>("alone"), textKeyedTable<3>("right"),
          textKeyedTable<4>("left"), textKeyedTable<5>("root"), textKeyedTable<6>("orphan")},
         // SQLite lists a table's foreign keys last declared first: "right" before "left".
         {{"root", 0}, {"right", 1}, {"left", 2}, {"leaf", 3}}},
        {"tables without foreign keys",
         R"(CREATE TABLE "x" ("id" TEXT PRIMARY KEY); CREATE TABLE "y" ("id" TEXT PRIMARY KEY);)",
         {textKeyedTable<1>("x"), textKeyedTable<2>("y")},
         {}},
    };
    int file = 0;
    for (const auto& c : cases) {
        const auto database =
            userDatabaseWithSchema(c.schema, "order" + std::to_string(file++) + ".sqlite");
        // orderTables is called without validateSchema, so orphan's unsynchronized parent raises
        // no error here.
        const auto tables = tessmoor::deduplicatedTables(c.tables, {});
        EXPECT_EQ(tessmoor::orderTables(*database, tables, tessmoor::tablesByName(tables)), c.order)
            << c.label;
    }
}

}  // namespace
