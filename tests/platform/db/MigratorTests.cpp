/*
 * Tests for DatabaseMigrator, which runs registered, named migrations against a pool or queue and
 * records each applied identifier in a db_migrations table. The two helpers read that table and
 * the schema's table list back through the writer. The fixture's `creating` builds migrations that
 * log their table name into `applied` before creating the table, so each test can compare what ran
 * with what persisted.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/db/ThrownDatabaseError.h"

using namespace db;

namespace {

// Ordering by rowid returns identifiers in the order they were recorded, so the test checks
// application order as well as content.
std::vector<std::string> recordedMigrations(DatabaseWriter& writer) {
    return writer.read([](Database& db) {
        std::vector<std::string> identifiers;
        auto statement = db.makeStatement("SELECT identifier FROM db_migrations ORDER BY rowid");
        while (statement.step()) {
            identifiers.push_back(std::get<std::string>(statement.columnValue(0).storage()));
        }
        return identifiers;
    });
}

// The table names come back sorted, which lets a test prove that a failed run left no table at
// all, or list exactly which ones survived.
std::vector<std::string> tableNames(DatabaseWriter& writer) {
    return writer.read([](Database& db) {
        std::vector<std::string> names;
        auto statement =
            db.makeStatement("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
        while (statement.step()) {
            names.push_back(std::get<std::string>(statement.columnValue(0).storage()));
        }
        return names;
    });
}

class Migrator : public testing::Test {
protected:
    // The name is logged before the CREATE runs, so `applied` still counts a migration whose
    // changes were later rolled back.
    DatabaseMigrator::Migration creating(const std::string& table) {
        return [this, table](Database& db) {
            applied.push_back(table);
            db.execute("CREATE TABLE \"" + table + "\" (id TEXT PRIMARY KEY NOT NULL)");
        };
    }

    DatabasePool pool{temporaryPath("migrated.db").string()};
    std::vector<std::string> applied;
};

TEST_F(Migrator, AppliesEachMigrationOnceAndInOrder) {
    DatabaseMigrator migrator;
    migrator.registerMigration("Create macSessions", creating("macSessions"));
    migrator.registerMigration("Create lockEvents", creating("lockEvents"));
    migrator.migrate(pool);
    // The second call applies nothing, because both identifiers are already recorded in the
    // database.
    migrator.migrate(pool);
    EXPECT_EQ(applied, (std::vector<std::string>{"macSessions", "lockEvents"}));

    // A fresh migrator with one extra migration runs only "notes", since what counts as applied
    // lives in the database, not in the migrator.
    DatabaseMigrator later;
    later.registerMigration("Create macSessions", creating("macSessions"));
    later.registerMigration("Create lockEvents", creating("lockEvents"));
    later.registerMigration("Create notes", creating("notes"));
    later.migrate(pool);
    EXPECT_EQ(applied, (std::vector<std::string>{"macSessions", "lockEvents", "notes"}));
    EXPECT_EQ(
        recordedMigrations(pool),
        (std::vector<std::string>{"Create macSessions", "Create lockEvents", "Create notes"}));
    // Registering an identifier a second time throws instead of queuing a duplicate.
    EXPECT_THROW(later.registerMigration("Create notes", creating("notes")), std::invalid_argument);
}

TEST_F(Migrator, AFailingMigrationLeavesNoTraceAndStopsTheRun) {
    DatabaseMigrator failingFirst;
    failingFirst.registerMigration("broken", [](Database& db) {
        db.execute("CREATE TABLE half (x)");
        // The repeated CREATE fails, so the whole run is undone, including the db_migrations table
        // it would have made.
        db.execute("CREATE TABLE half (x)");
    });
    EXPECT_THROW(failingFirst.migrate(pool), DatabaseError);
    EXPECT_TRUE(tableNames(pool).empty());  // not even the bookkeeping table

    DatabaseMigrator migrator;
    migrator.registerMigration("one", creating("one"));
    migrator.registerMigration("two", [&](Database& db) {
        creating("two")(db);
        throw std::runtime_error("migration failed");
    });
    migrator.registerMigration("three", creating("three"));
    // The run stops at "two", so "three" never runs. "one" stays committed and recorded, while the
    // table "two" created is rolled back.
    EXPECT_THROW(migrator.migrate(pool), std::runtime_error);
    EXPECT_EQ(applied, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(recordedMigrations(pool), std::vector<std::string>{"one"});
    EXPECT_EQ(tableNames(pool), (std::vector<std::string>{"db_migrations", "one"}));
}

TEST_F(Migrator, MigrationsMayRebuildReferencedTablesButNotBreakForeignKeys) {
    DatabaseMigrator migrator;
    migrator.registerMigration("schema", [](Database& db) {
        db.execute(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT);"
            "CREATE TABLE child (parentId INTEGER REFERENCES parent(id) ON DELETE CASCADE);"
            "INSERT INTO parent VALUES (1, 'a'); INSERT INTO child VALUES (1)");
    });
    // With enforcement on, dropping the parent would cascade into the child.
    migrator.registerMigration("rebuild parent", [](Database& db) {
        db.execute(
            "CREATE TABLE newParent (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '');"
            "INSERT INTO newParent SELECT * FROM parent;"
            "DROP TABLE parent; ALTER TABLE newParent RENAME TO parent");
    });
    // The child row survives the drop of its parent, so the rebuild ran without cascading deletes.
    migrator.migrate(pool);
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchOne("SELECT count(*) FROM child"); }),
              DatabaseValue(1));

    DatabaseMigrator breaking;
    breaking.registerMigration("orphan",
                               [](Database& db) { db.execute("INSERT INTO child VALUES (99)"); });
    // The orphan row is caught after its migration ran. The error names both the table and the
    // migration, nothing is recorded, and the child still holds one row.
    const auto error = thrownDatabaseError([&] { breaking.migrate(pool); });
    EXPECT_EQ(error.extendedResultCode, SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(error.message(),
              "FOREIGN KEY constraint violated in table \"child\" after migration \"orphan\"");
    EXPECT_EQ(recordedMigrations(pool), (std::vector<std::string>{"schema", "rebuild parent"}));
    EXPECT_EQ(pool.read([](Database& db) { return db.fetchOne("SELECT count(*) FROM child"); }),
              DatabaseValue(1));
    // Foreign key enforcement is back on once migrate returns, even after a failed run.
    EXPECT_EQ(pool.writeWithoutTransaction(
                  [](Database& db) { return db.fetchOne("PRAGMA foreign_keys"); }),
              DatabaseValue(1));
}

TEST_F(Migrator, RunsAgainInFullAfterErase) {
    DatabaseQueue queue;
    DatabaseMigrator migrator;
    migrator.registerMigration("Create Metadata Tables", creating("metadata"));
    migrator.migrate(queue);
    // Erasing also drops db_migrations, so the next migrate applies the migration again from
    // scratch.
    queue.erase();
    migrator.migrate(queue);
    EXPECT_EQ(applied, (std::vector<std::string>{"metadata", "metadata"}));
    EXPECT_EQ(tableNames(queue), (std::vector<std::string>{"db_migrations", "metadata"}));
}

}  // namespace
