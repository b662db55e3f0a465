/*
 * Opens the writer connection, switching a writable file to WAL and synchronous NORMAL, and builds
 * the reader pool on the same path. Each read runs in a read transaction on a borrowed reader, and
 * jobs go to the pool's queue.
 */
#include "platform/db/DatabasePool.h"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/db/DatabaseError.h"
#include "platform/db/Transaction.h"

namespace db {
namespace {

// Runs inside the base initializer, before any connection opens, so a bad argument never touches
// the file.
const std::string& checkedPath(const std::string& path, const Configuration& configuration) {
    if (path.empty()) throw std::invalid_argument("a database pool needs a file path or URI");
    if (configuration.maximumReaderCount < 1) {
        throw std::invalid_argument("a database pool needs at least one reader");
    }
    return path;
}

std::unique_ptr<Database> openWriter(std::string path, Configuration configuration) {
    auto writer = std::make_unique<Database>(std::move(path), std::move(configuration));
    if (!writer->configuration().readonly) {
        const auto mode = writer->fetchOne("PRAGMA journal_mode = WAL").value_or(nullptr);
        const auto* modeName = std::get_if<std::string>(&mode.storage());
        // An empty main filename marks an in-memory database, whose non-WAL answer is accepted.
        const bool inMemory = *sqlite3_db_filename(writer->handle(), "main") == '\0';
        if (!(modeName && *modeName == "wal") && !inMemory) {
            throw DatabaseError(SQLITE_ERROR,
                                "could not switch the database to write-ahead logging; journal "
                                "mode is " +
                                    mode.description());
        }
    }
    // Set for read-only configurations too.
    writer->execute("PRAGMA synchronous = NORMAL");
    return writer;
}

}  // namespace

DatabasePool::DatabasePool(std::string path, Configuration configuration)
    : SerialWriter(openWriter(checkedPath(path, configuration), configuration)),
      readers_(path, configuration) {}

void DatabasePool::performRead(const Body& body) {
    readers_.withReader([&](Database& db) { performReadTransaction(db, body); });
}

void DatabasePool::enqueue(std::function<void()> job) {
    jobs_.post(std::move(job));
}

}  // namespace db
