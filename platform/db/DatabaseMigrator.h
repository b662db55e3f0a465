#pragma once

#include <functional>
#include <string>
#include <vector>

namespace db {

class Database;
class DatabaseWriter;

// Brings a database schema up to date with migrations registered by identifier.
//
// `migrate` applies, in registration order, each migration whose identifier is not yet
// recorded in the database's bookkeeping table "db_migrations". Each runs in a
// transaction of its own on the writer and is recorded in that same transaction, so a
// migration that fails leaves neither its changes nor its record (nor, for the first,
// the bookkeeping table) behind, and stops the run.
//
// Foreign keys: when the connection enforces them, a migration runs with enforcement
// off, so that it may rebuild tables that others refer to, and SQLite's foreign-key
// check runs before its commit; any violation fails the migration with a DatabaseError
// (extended code 787) naming the table. Enforcement is turned back on afterwards.
class DatabaseMigrator {
public:
    using Migration = std::function<void(Database&)>;

    // Throws std::invalid_argument when `identifier` is already registered.
    void registerMigration(std::string identifier, Migration migration);

    // Any thread; runs on the writer in its turn (not from inside one of its accesses).
    // Throws the first error of a migration.
    void migrate(DatabaseWriter& writer) const;

private:
    struct Entry {
        std::string identifier;
        Migration migration;
    };

    static void apply(Database& database, const Entry& entry);

    std::vector<Entry> entries_;
};

}  // namespace db
