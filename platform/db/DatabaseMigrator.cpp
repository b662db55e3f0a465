/*
 * Runs registered migrations in registration order, each as one writer access with its own
 * immediate transaction. That transaction creates the bookkeeping table, skips an identifier
 * already recorded, runs the migration, checks foreign keys and records the identifier.
 * Foreign-key enforcement is read before the transaction and switched off around it. It is
 * switched back on whether the transaction returns or throws.
 */
#include "platform/db/DatabaseMigrator.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/db/Transaction.h"

namespace db {
namespace {

// IF NOT EXISTS lets every migration's transaction run this.
constexpr const char* kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS \"db_migrations\" (\"identifier\" TEXT NOT NULL PRIMARY KEY)";

// The first violating row's first column names the table; a non-text value leaves the name empty.
void checkForeignKeys(Database& database, const std::string& identifier) {
    auto check = database.makeStatement("PRAGMA foreign_key_check");
    if (!check.step()) return;
    const auto table = check.columnValue(0);
    const auto* name = std::get_if<std::string>(&table.storage());
    throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY,
                        "FOREIGN KEY constraint violated in table \"" + (name ? *name : "") +
                            "\" after migration \"" + identifier + "\"");
}

bool isRecorded(Database& database, const std::string& identifier) {
    return database
        .fetchOne("SELECT 1 FROM \"db_migrations\" WHERE \"identifier\" = ?", {identifier})
        .has_value();
}

}  // namespace

// A linear scan keeps identifiers unique; entries stay in registration order, which migrate
// follows.
void DatabaseMigrator::registerMigration(std::string identifier, Migration migration) {
    const bool known = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.identifier == identifier; });
    if (known) throw std::invalid_argument("migration already registered: " + identifier);
    entries_.push_back({std::move(identifier), std::move(migration)});
}

void DatabaseMigrator::migrate(DatabaseWriter& writer) const {
    for (const auto& entry : entries_) {
        writer.writeWithoutTransaction([&](Database& db) { apply(db, entry); });
    }
}

void DatabaseMigrator::apply(Database& database, const Entry& entry) {
    // Enforcement can only change outside a transaction, hence the migration's own.
    const bool enforced = database.fetchOne("PRAGMA foreign_keys") == DatabaseValue(1);
    if (enforced) database.execute("PRAGMA foreign_keys = OFF");
    try {
        performTransaction(database, TransactionKind::immediate, [&](Database& db) {
            db.execute(kCreateBookkeeping);
            // Already applied: the body ends without running the migration again.
            if (isRecorded(db, entry.identifier)) return;
            entry.migration(db);
            if (enforced) checkForeignKeys(db, entry.identifier);
            db.execute("INSERT INTO \"db_migrations\" (\"identifier\") VALUES (?)",
                       {entry.identifier});
        });
    } catch (...) {
        // Restores enforcement once the transaction has ended, then rethrows the migration's
        // error.
        if (enforced) database.execute("PRAGMA foreign_keys = ON");
        throw;
    }
    if (enforced) database.execute("PRAGMA foreign_keys = ON");
}

}  // namespace db
