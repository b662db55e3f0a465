/*
 * Helpers for tests: one builds a private in-memory queue migrated with the agent's registered
 * migrations, the other counts a table's rows inside a read.
 */
#pragma once

#include <memory>
#include <string>

#include "app/core/AgentRecords.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabaseQueue.h"

namespace quorvane::testing {

// A private in-memory database with the agent's two tables.
inline std::shared_ptr<db::DatabaseWriter> makeAgentDatabase() {
    auto database = std::make_shared<db::DatabaseQueue>();
    db::DatabaseMigrator migrator;
    registerAgentMigrations(migrator);
    migrator.migrate(*database);
    return database;
}

inline std::int64_t countRows(db::DatabaseWriter& database, const std::string& table) {
    return database.read([&](db::Database& db) {
        // count(*) always yields exactly one integer row, so the dereference and the int64 get
        // hold for any existing table.
        return std::get<std::int64_t>(
            db.fetchOne("SELECT count(*) FROM \"" + table + "\"")->storage());
    });
}

}  // namespace quorvane::testing
