/*
 * Tests for the primary-key migration and its helpers, run on a fixture connection where
 * "test_uuid" returns a fixed salt and then numbered UUIDs, so migrated values can be written out
 * exactly. migrate() wraps migratePrimaryKeys in BEGIN IMMEDIATE and COMMIT; a throw leaves the
 * transaction open, and tests either roll it back themselves or leave it to TearDown. The tests
 * cover UUID derivation, the back-fill SQL function, rewritten keys, references and nulls,
 * one-to-one keys, recreated indexes and triggers, refused tables with their exact messages,
 * foreign key check failures and enforced foreign keys. Most runs end by checking that the
 * back-fill function is no longer registered, whether the run succeeded or failed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/DatabaseFunction.h"
#include "tessmoor/schema/BackfillUUID.h"
#include "tessmoor/schema/MigrationError.h"
#include "tessmoor/schema/PrimaryKeyMigration.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

namespace {

using db::DatabaseValue;
using foundation::UUID;
using schematest::Rows;
using tessmoor::BackfillUUID;
using tessmoor::ForeignKeyCheckError;
using tessmoor::ForeignKeysEnforcedError;
using tessmoor::MigrationError;
using tessmoor::ScalarDatabaseFunction;

// The fixture's UUID function returns this at its first call, and the expected keys below are
// derived with it as salt.
constexpr const char* kSalt = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
// items:<n>:<kSalt> and lists:<n>:<kSalt>, digested.
constexpr const char* kItem1 = "9f019b6f-d7e1-ca9c-3f6d-b1e1666da19f";
constexpr const char* kItem2 = "b4ddf7d0-ea56-fddc-9d55-01282baef084";
constexpr const char* kItem3 = "015cd67a-8b56-3ffa-acef-6678426432d5";
// Same integers as kItem1 and kItem2 but another table name, so the UUIDs differ.
constexpr const char* kList1 = "68484825-eca6-e987-1c59-585513caae17";
constexpr const char* kList2 = "08eefd6f-e5fe-ec86-8d55-11deaee8f097";

// The n-th UUID the test's UUID function gives after the salt.
std::string generated(int n) {
    // The last group stays 12 digits only for n from 0 to 9; for example generated(3) ends in
    // 000000000003, and the tests stay within 1 to 3.
    return "00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n);
}

// The E that `action` throws; none, and a failed test, when it throws none.
template <class E, class Action>
std::optional<E> thrownError(Action&& action) {
    // Only E is caught; any other exception leaves this function and fails the test on its own.
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::nullopt;
}

// Names the key column to rewrite, or to add when the table has none.
sql::TableDescription keyedBy(std::string table, std::string key) {
    return sql::TableDescription{.name = std::move(table), .primaryKey = std::move(key)};
}

// A connection that does not enforce foreign keys, with "test_uuid" registered: it gives
// kSalt at its first call and generated(1), generated(2), ... after that.
class PrimaryKeyMigrationTest : public testing::Test {
protected:
    // Foreign keys are off by default, since the migration refuses to start on a connection that
    // enforces them.
    PrimaryKeyMigrationTest()
        : PrimaryKeyMigrationTest(db::Configuration{.foreignKeysEnabled = false}) {}
    explicit PrimaryKeyMigrationTest(db::Configuration configuration)
        : connection("", std::move(configuration)) {
        // The count is shared through a shared_ptr, so copies of the function object continue one
        // sequence: call 0 returns kSalt, call n returns generated(n).
        auto calls = std::make_shared<int>(0);
        uuidFunction = tessmoor::makeScalarFunction<UUID()>("test_uuid", false, [calls] {
            const int call = (*calls)++;
            return call == 0 ? *UUID::parse(kSalt) : *UUID::parse(generated(call));
        });
        tessmoor::addScalarFunction(connection, *uuidFunction);
    }

    void TearDown() override {
        // A failed migration leaves its transaction open; rolling it back here keeps its changes
        // from outliving the test.
        if (connection.isInsideTransaction()) connection.execute("ROLLBACK");
    }

    // Runs the migration in a transaction of its own, committed when it succeeds and left
    // open for inspection when it fails.
    void migrate(const std::vector<sql::TableDescription>& tables,
                 bool dropUniqueConstraints = false) {
        connection.execute("BEGIN IMMEDIATE");
        // When this throws, COMMIT is skipped and the caller sees the open transaction.
        tessmoor::migratePrimaryKeys(connection, tables, dropUniqueConstraints, uuidFunction);
        connection.execute("COMMIT");
    }

    Rows rows(const std::string& sql) { return schematest::fetchRows(connection, sql); }

    // SQL's account of calling the back-fill function.
    std::string backfillCallError() {
        // The call uses the function's name with sample arguments, so the message tells whether it
        // is registered.
        return thrownDatabaseError([&] {
                   connection.fetchOne("SELECT \"tessmoor_icloud_backfillUUID\"(1, 't', 's')");
               })
            .message();
    }

    void expectBackfillFunctionGone() {
        // The migration registers the back-fill function only while it runs; afterwards SQLite
        // must not know the name.
        EXPECT_EQ(backfillCallError(), "no such function: tessmoor_icloud_backfillUUID");
    }

    db::Database connection;
    std::optional<ScalarDatabaseFunction> uuidFunction;
};

// derive depends only on value, table name and salt; the cases include a negative value, zero, the
// largest 64-bit integer and a non-ASCII table name.
TEST(BackfillUUID, DigestsTableValueAndSaltIntoTheUUIDBytes) {
    struct Case {
        std::int64_t value;
        const char* table;
        const char* salt;
        const char* uuid;
    };
    const Case cases[] = {
        {1, "items", "SALT", "cf23fa3e-5753-ba57-2002-f43debb98b87"},
        {5, "t", "S", "ed7df54d-ba3a-e8a5-bc45-b7fed2568af6"},
        {-7, "t", "S", "7adfe6da-87b7-3bda-4b42-5a92c8d097d9"},
        {0, "lists", "S", "a005654b-d718-c8ec-2004-e617ef97c1d0"},
        {9223372036854775807, "gr\u00f6\u00dfe", "S", "152c8ad9-8bac-de67-107d-82a0bc9a83b7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackfillUUID::derive(c.value, c.table, c.salt).lowercaseString(), c.uuid)
            << c.table << ":" << c.value << ":" << c.salt;
    }
}

TEST_F(PrimaryKeyMigrationTest, BackfillFunctionGivesLowerCaseTextAndRefusesNull) {
    // Registered directly here, outside any migration.
    tessmoor::addScalarFunction(connection, BackfillUUID::function());
    // Same inputs and result as the second derive case above, so the SQL function and derive
    // agree, and the result comes back as lowercase text.
    EXPECT_EQ(*connection.fetchOne("SELECT \"tessmoor_icloud_backfillUUID\"(5, 't', 'S')"),
              DatabaseValue("ed7df54d-ba3a-e8a5-bc45-b7fed2568af6"));
    // A NULL in any of the three arguments raises the same error.
    for (const char* arguments : {"NULL, 't', 'S'", "5, NULL, 'S'", "5, 't', NULL"}) {
        const auto error = thrownDatabaseError([&] {
            connection.fetchOne("SELECT \"tessmoor_icloud_backfillUUID\"(" +
                                std::string(arguments) + ")");
        });
        EXPECT_EQ(error.message(), "The operation couldn't be completed. (InvalidInvocation)")
            << arguments;
    }
}

TEST_F(PrimaryKeyMigrationTest, KeysAndReferencesBecomeDerivedUUIDsAndRowsKeepTheirIdsAndOrder) {
    // items.id aliases the row id, lists.id is separate from it, and entries has no key at all, so
    // the three tables take different paths through the migration.
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE lists (id INT PRIMARY KEY, name TEXT);"
        "CREATE TABLE entries (note TEXT, itemID INTEGER REFERENCES items(id), "
        "  listID BIGINT REFERENCES lists(id), count INTEGER);"
        "INSERT INTO items (id, title) VALUES (3, 'c'), (1, 'a'), (2, 'b');"
        "INSERT INTO lists (rowid, id, name) VALUES (10, 2, 'two'), (11, 1, 'one');"
        "INSERT INTO entries (rowid, note, itemID, listID, count) VALUES "
        "  (7, 'x', 2, 1, 40), (5, 'y', 3, 2, 41), (9, X'00ff', 1, 1, 42);");
    migrate({keyedBy("items", "id"), keyedBy("lists", "id"), keyedBy("entries", "id")});

    // Inserted as 3, 1, 2, the rows still come back in row-id order with their derived keys.
    EXPECT_EQ(rows("SELECT rowid, id, title FROM items"),
              (Rows{{1, kItem1, "a"}, {2, kItem2, "b"}, {3, kItem3, "c"}}));
    EXPECT_EQ(rows("SELECT rowid, id, name FROM lists"),
              (Rows{{10, kList2, "two"}, {11, kList1, "one"}}));
    // A table without key gains one that the UUID function fills, row by row.
    EXPECT_EQ(rows("SELECT rowid, id, note, itemID, listID, count FROM entries"),
              (Rows{{5, generated(1), "y", kItem3, kList2, 41},
                    {7, generated(2), "x", kItem2, kList1, 40},
                    {9, generated(3), DatabaseValue(DatabaseValue::Blob{0x00, 0xff}), kItem1,
                     kList1, 42}}));
    // The added key comes first and is TEXT; reference columns become TEXT and count keeps
    // INTEGER.
    EXPECT_EQ(rows("SELECT name, type, pk FROM pragma_table_info('entries')"),
              (Rows{{"id", "TEXT", 1},
                    {"note", "TEXT", 0},
                    {"itemID", "TEXT", 0},
                    {"listID", "TEXT", 0},
                    {"count", "INTEGER", 0}}));
    // The key's default calls the UUID function by its quoted name, so rows inserted later still
    // get a key.
    EXPECT_EQ(rows("SELECT type, pk, dflt_value FROM pragma_table_info('items') WHERE name = 'id'"),
              (Rows{{"TEXT", 1, "\"test_uuid\"()"}}));
    EXPECT_EQ(rows("SELECT * FROM pragma_foreign_key_check()"), Rows{});
    expectBackfillFunctionGone();
}

TEST_F(PrimaryKeyMigrationTest, ReferencesFollowTheirParentWhicheverIsMigratedFirstAndWithoutSalt) {
    // items and lists refer to each other, so neither can be migrated strictly before the other.
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, listID INTEGER REFERENCES lists(id));"
        "CREATE TABLE lists (id INTEGER PRIMARY KEY, itemID INTEGER REFERENCES items(id));"
        "INSERT INTO lists VALUES (1, 2), (2, 1);"
        "INSERT INTO items VALUES (1, 1), (2, 2);");
    // A random salt, and the default function the new key columns call.
    uuidFunction.reset();
    // The salt is random here, so the assertions check only which rows join and never the UUID
    // values.
    tessmoor::addScalarFunction(connection, tessmoor::makeScalarFunction<UUID()>(
                                                "uuid", false, [] { return UUID::random(); }));
    migrate({keyedBy("items", "id"), keyedBy("lists", "id")});

    EXPECT_EQ(rows("SELECT items.rowid, lists.rowid FROM items JOIN lists ON lists.id = "
                   "items.listID ORDER BY items.rowid"),
              (Rows{{1, 1}, {2, 2}}));
    EXPECT_EQ(rows("SELECT lists.rowid, items.rowid FROM lists JOIN items ON items.id = "
                   "lists.itemID ORDER BY lists.rowid"),
              (Rows{{1, 2}, {2, 1}}));
    // The same integer in two tables is two different keys.
    EXPECT_EQ(rows("SELECT count(*) FROM items JOIN lists USING (id)"), (Rows{{0}}));
    // The default names the "uuid" function registered above rather than one the migration was
    // given.
    EXPECT_EQ(rows("SELECT dflt_value FROM pragma_table_info('items') WHERE name = 'id'"),
              (Rows{{"\"uuid\"()"}}));
}

TEST_F(PrimaryKeyMigrationTest,
       IndexesAndTriggersAreRecreatedAndUniqueConstraintsDroppedOnRequest) {
    // code carries a UNIQUE constraint, which this run is asked to drop, while the index and
    // trigger must come back as they were.
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT UNIQUE, title TEXT);"
        "CREATE TABLE log (entry TEXT);"
        "CREATE INDEX itemsByTitle ON items (title);"
        "CREATE TRIGGER itemsLogged AFTER INSERT ON items BEGIN "
        "  INSERT INTO log VALUES (NEW.title); END;"
        "INSERT INTO items VALUES (1, 'a', 'first');");
    // Schema text is captured so the recreated index and trigger can be compared to it verbatim.
    const Rows before = rows(
        "SELECT name, sql FROM sqlite_schema WHERE type IN ('index', "
        "'trigger') AND sql IS NOT NULL ORDER BY name");
    migrate({keyedBy("items", "id")}, /*dropUniqueConstraints=*/true);

    EXPECT_EQ(rows("SELECT name, sql FROM sqlite_schema WHERE type IN ('index', 'trigger') AND "
                   "sql IS NOT NULL ORDER BY name"),
              before);
    // Only a "c" (created index) and a "pk" origin remain; no "u" entry means the UNIQUE
    // constraint on code is gone.
    EXPECT_EQ(rows("SELECT origin FROM pragma_index_list('items') ORDER BY origin"),
              (Rows{{"c"}, {"pk"}}));
    // This repeats code 'a', which the UNIQUE constraint would have refused; the id comes from the
    // column default.
    connection.execute("INSERT INTO items (code, title) VALUES ('a', 'second')");
    EXPECT_EQ(rows("SELECT entry FROM log"), (Rows{{"first"}, {"second"}}));
}

// Only the column's type changes, and with it the value's storage class.
TEST_F(PrimaryKeyMigrationTest, AnInt8ReferenceIsNotBackfilledAndBreaksTheForeignKeyCheck) {
    // The INT8 column is rewritten to TEXT, but its value is stored as the text "1" rather than a
    // derived UUID, so the foreign key check fails.
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY);"
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, itemID INT8 REFERENCES items(id));"
        "INSERT INTO items VALUES (1);"
        "INSERT INTO tags VALUES (1, 1);");
    EXPECT_THROW(migrate({keyedBy("items", "id"), keyedBy("tags", "id")}), ForeignKeyCheckError);
    EXPECT_EQ(rows("SELECT type FROM pragma_table_info('tags') WHERE name = 'itemID'"),
              (Rows{{"TEXT"}}));
    // Read inside the transaction the failed run left open; TearDown rolls it back.
    EXPECT_EQ(rows("SELECT itemID FROM tags"), (Rows{{"1"}}));
}

TEST_F(PrimaryKeyMigrationTest, RefusedTablesGiveTheirExactTexts) {
    // One table each for a TEXT key, a composite key, a key typed INTEGER(10), and a reference to
    // a table outside the migration; the last case names a table that does not exist.
    connection.execute(
        "CREATE TABLE textKeyed (id TEXT PRIMARY KEY);"
        "CREATE TABLE twoKeyed (a INTEGER, b INTEGER, PRIMARY KEY (a, b));"
        "CREATE TABLE intKeyed (id INTEGER(10) PRIMARY KEY);"
        "CREATE TABLE outside (id INTEGER PRIMARY KEY);"
        "CREATE TABLE pointsOutside (id INTEGER PRIMARY KEY, o INTEGER REFERENCES outside(id));");
    const std::string invalidPrimaryKey =
        "Invalid primary key. The table must have either no primary key or a single integer "
        "primary key to migrate.";
    struct Case {
        std::string table;
        std::string description;
    };
    const Case cases[] = {
        {"textKeyed", invalidPrimaryKey},
        {"twoKeyed", invalidPrimaryKey},
        {"intKeyed", invalidPrimaryKey},
        {"pointsOutside",
         "Invalid foreign key. All foreign keys must reference tables included in this "
         "migration."},
        {"it's missing",
         "Table not found. The table 'it's missing' does not exist in the database."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Each attempt opened a transaction that stays open, so it must be rolled back before the
        // next BEGIN IMMEDIATE.
        const auto error = thrownError<MigrationError>([&] { migrate({keyedBy(c.table, "id")}); });
        EXPECT_EQ(error ? error->localizedDescription() : "", c.description);
        expectBackfillFunctionGone();
        connection.execute("ROLLBACK");
    }
}

TEST(ForeignKeyCheckError, DescribesEveryRowOnALineOfItsOwn) {
    // The message names only the child and parent tables; the row id and foreign key index do not
    // appear in it.
    const ForeignKeyCheckError error({{"tags", 2, "items", 0}, {"notes", 7, "lists", 1}});
    EXPECT_EQ(error.localizedDescription(),
              "tags's reference to items has a violation.\n"
              "notes's reference to lists has a violation.");
}

TEST_F(PrimaryKeyMigrationTest, ReferencesThatBreakFailTheRunWithEveryViolation) {
    // Two of the three tags point at missing items, so the error holds two identical lines and the
    // valid row adds none.
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY);"
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, itemID INTEGER REFERENCES items(id));"
        "INSERT INTO items VALUES (1);"
        "INSERT INTO tags VALUES (1, 1), (2, 99), (3, 98);");
    const auto error = thrownError<ForeignKeyCheckError>([&] {
        migrate({keyedBy("items", "id"), keyedBy("tags", "id")});
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "tags's reference to items has a violation.\n"
              "tags's reference to items has a violation.");
    expectBackfillFunctionGone();
}

TEST_F(PrimaryKeyMigrationTest, ANullOptionalReferenceStaysNull) {
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY);"
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, itemID INTEGER REFERENCES items(id));"
        "INSERT INTO items VALUES (1);"
        "INSERT INTO tags VALUES (1, NULL), (2, 1);");
    migrate({keyedBy("items", "id"), keyedBy("tags", "id")});

    // A NULL reference stays NULL rather than being turned into a UUID; only the valid row gets
    // kItem1.
    EXPECT_EQ(rows("SELECT rowid, itemID FROM tags ORDER BY rowid"),
              (Rows{{1, nullptr}, {2, kItem1}}));
    EXPECT_EQ(rows("SELECT * FROM pragma_foreign_key_check()"), Rows{});
    expectBackfillFunctionGone();
}

// A table keyed by its parent's key holds one row per parent row at most. Its key must stay
// the parent's key, written as a column constraint or as a table constraint, and whatever
// refers to it must follow.
TEST_F(PrimaryKeyMigrationTest, AKeyThatRefersToAParentKeepsTheOneToOneLink) {
    // ext takes its key from parent through a column constraint, extra from ext through a table
    // constraint, and unkeyed notes refers to extra; the tables are listed in the reverse of that
    // order, and parent 2 has no ext row.
    connection.execute(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE ext (id INTEGER PRIMARY KEY REFERENCES parent(id) ON DELETE CASCADE, "
        "  note TEXT);"
        "CREATE TABLE extra (id INTEGER PRIMARY KEY, detail TEXT, "
        "  FOREIGN KEY (id) REFERENCES ext(id));"
        "CREATE TABLE notes (body TEXT, extID INTEGER REFERENCES extra(id));"
        "INSERT INTO parent VALUES (1, 'one'), (2, 'two'), (3, 'three');"
        "INSERT INTO ext VALUES (3, 'x3'), (1, 'x1');"
        "INSERT INTO extra VALUES (1, 'e1');"
        "INSERT INTO notes VALUES ('n1', 1);");
    migrate({keyedBy("notes", "id"), keyedBy("extra", "id"), keyedBy("ext", "id"),
             keyedBy("parent", "id")});

    // The join on id works only if ext's keys were derived with parent's table name rather than
    // its own.
    EXPECT_EQ(rows("SELECT name, note FROM ext JOIN parent USING (id) ORDER BY name"),
              (Rows{{"one", "x1"}, {"three", "x3"}}));
    EXPECT_EQ(rows("SELECT name, detail, body FROM notes JOIN extra ON extra.id = notes.extID "
                   "JOIN parent ON parent.id = extra.id"),
              (Rows{{"one", "e1", "n1"}}));
    // The rewritten foreign key keeps its ON DELETE CASCADE action.
    EXPECT_EQ(rows("SELECT \"table\", \"from\", \"to\", on_delete FROM "
                   "pragma_foreign_key_list('ext')"),
              (Rows{{"parent", "id", "id", "CASCADE"}}));
    EXPECT_EQ(rows("SELECT type, pk FROM pragma_table_info('ext') WHERE name = 'id'"),
              (Rows{{"TEXT", 1}}));
    EXPECT_EQ(rows("SELECT * FROM pragma_foreign_key_check()"), Rows{});
    // The reference is enforced, not just kept as text.
    connection.execute("PRAGMA foreign_keys = ON");
    // Cascades to ext's row with key 3; extra has no row for that key, so nothing else is hit.
    connection.execute("DELETE FROM parent WHERE name = 'three'");
    EXPECT_EQ(rows("SELECT note FROM ext"), (Rows{{"x1"}}));
    expectBackfillFunctionGone();
}

TEST_F(PrimaryKeyMigrationTest, AMissingSaltFunctionFailsBeforeAnythingChanges) {
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY); INSERT INTO items VALUES (1);");
    // Renames the function on the object passed to the migration, so the migration calls a name
    // SQLite does not know.
    uuidFunction->name = "no_such_uuid";
    const auto error = thrownDatabaseError([&] { migrate({keyedBy("items", "id")}); });
    // The error comes from SQLite, so it is a database error rather than a migration error.
    EXPECT_EQ(error.message(), "no such function: no_such_uuid");
    // The old integer key is still there, so the failure came before any table was changed.
    EXPECT_EQ(rows("SELECT id FROM items"), (Rows{{1}}));
    expectBackfillFunctionGone();
}

// Views and other tables' triggers that name a migrated table stand in the way of the
// rename back to its name, unless the rename leaves them alone; the connection's own
// setting comes back afterwards, whether the run succeeds or fails.
TEST_F(PrimaryKeyMigrationTest, ViewsAndTriggersNamingAMigratedTableSurviveTheRename) {
    // Runs with both settings of legacy_alter_table; the view and the trigger on log name items,
    // and the trigger inserts into it.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy_alter_table ON" : "legacy_alter_table OFF");
        connection.execute(
            "CREATE TABLE items (id INTEGER PRIMARY KEY, title TEXT);"
            "CREATE TABLE log (entry TEXT);"
            "CREATE VIEW itemTitles AS SELECT title FROM items;"
            "CREATE TRIGGER logged AFTER INSERT ON log BEGIN "
            "  INSERT INTO items (title) VALUES (NEW.entry); END;"
            "INSERT INTO items VALUES (1, 'a');");
        // Set after the CREATE statements, so the run must hand back whichever value was set here.
        connection.execute(legacy ? "PRAGMA legacy_alter_table = ON"
                                  : "PRAGMA legacy_alter_table = OFF");
        migrate({keyedBy("items", "id")});
        EXPECT_EQ(rows("PRAGMA legacy_alter_table"), (Rows{{legacy ? 1 : 0}}));
        // The trigger inserts into the migrated items, whose key default now fills id.
        connection.execute("INSERT INTO log VALUES ('b')");
        EXPECT_EQ(rows("SELECT title FROM itemTitles ORDER BY rowid"), (Rows{{"a"}, {"b"}}));

        // The key is text now, which a second run refuses.
        EXPECT_THROW(migrate({keyedBy("items", "id")}), MigrationError);
        connection.execute("ROLLBACK");
        EXPECT_EQ(rows("PRAGMA legacy_alter_table"), (Rows{{legacy ? 1 : 0}}));
        // Dropped so the next iteration can create the same names again.
        connection.execute("DROP VIEW itemTitles; DROP TABLE log; DROP TABLE items;");
    }
}

// Dropping a parent table while foreign keys are enforced deletes the rows that refer to it
// (ON DELETE CASCADE) before they are copied.
class EnforcedForeignKeysTest : public PrimaryKeyMigrationTest {
protected:
    // The same fixture with foreign keys enforced.
    EnforcedForeignKeysTest()
        : PrimaryKeyMigrationTest(db::Configuration{.foreignKeysEnabled = true}) {}
};

// Both tags rows still being present after the rollback shows items was never dropped, which would
// have cascaded to them.
TEST_F(EnforcedForeignKeysTest, TheMigrationRefusesToStartAndChangesNothing) {
    connection.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY);"
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, "
        "  itemID INTEGER REFERENCES items(id) ON DELETE CASCADE);"
        "INSERT INTO items VALUES (1);"
        "INSERT INTO tags VALUES (1, 1), (2, 1);");
    const auto error = thrownError<ForeignKeysEnforcedError>([&] {
        migrate({keyedBy("items", "id"), keyedBy("tags", "id")});
    });
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("PRAGMA foreign_keys = OFF"), std::string::npos);
    connection.execute("ROLLBACK");
    EXPECT_EQ(rows("SELECT id, itemID FROM tags"), (Rows{{1, 1}, {2, 1}}));
    EXPECT_EQ(rows("SELECT id FROM items"), (Rows{{1}}));
    expectBackfillFunctionGone();
}

}  // namespace
