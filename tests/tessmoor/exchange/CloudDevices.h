#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DatabasePool.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"

// Devices whose engines share one in-memory cloud: each on a user database of its own in the
// test's temporary folder.
namespace clouddevices {

// A user database named `name` in the temporary folder, made with `schema`.
inline std::shared_ptr<db::DatabasePool> userDatabase(const std::string& name,
                                                      const std::string& schema) {
    const char* directory = std::getenv("TMPDIR");
    auto pool = std::make_shared<db::DatabasePool>(
        (std::filesystem::path(directory ? directory : "/tmp") / name).string());
    pool->write([&schema](db::Database& db) { db.execute(schema); });
    return pool;
}

// The in-memory engine of the private database that `engine` runs now.
inline std::shared_ptr<tessmoor::MockSyncEngine> privateEngine(const tessmoor::SyncEngine& engine) {
    return std::dynamic_pointer_cast<tessmoor::MockSyncEngine>(engine.syncEngines().privateEngine);
}

// The first column of every row of `sql` as text, "NULL" for NULL. Read on the writer
// connection, the one the metadatabase is attached to.
inline std::vector<std::string> texts(db::DatabaseWriter& database, const std::string& sql) {
    return database.writeWithoutTransaction([&](db::Database& db) {
        std::vector<std::string> out;
        for (auto& text : tessmoor::fetchAllOptionalTexts(db, sql::QueryFragment(sql)))
            out.push_back(text.value_or("NULL"));
        return out;
    });
}

}  // namespace clouddevices
