/*
 * Backs a queue with a single connection: reads go through the same access as writes, under
 * query_only and inside a read transaction, so a read body that writes fails.
 */
#include "platform/db/DatabaseQueue.h"

#include "platform/db/Transaction.h"

namespace db {
namespace {

// Makes every write of `body` fail, and puts the connection back as it was.
void performQueryOnly(Database& database, const DatabaseWriter::Body& body) {
    // Reads the setting first, so a connection already query-only stays so afterwards.
    const bool wasQueryOnly = database.fetchOne("PRAGMA query_only") == DatabaseValue(1);
    if (!wasQueryOnly) database.execute("PRAGMA query_only = ON");
    try {
        body(database);
    } catch (...) {
        if (!wasQueryOnly) database.execute("PRAGMA query_only = OFF");
        throw;
    }
    if (!wasQueryOnly) database.execute("PRAGMA query_only = OFF");
}

}  // namespace

// An empty path opens the private in-memory database.
DatabaseQueue::DatabaseQueue(Configuration configuration)
    : DatabaseQueue(std::string(), std::move(configuration)) {}

DatabaseQueue::DatabaseQueue(std::string path, Configuration configuration)
    : SerialWriter(std::make_unique<Database>(std::move(path), std::move(configuration))) {}

void DatabaseQueue::performRead(const Body& body) {
    access([&](Database& db) {
        performQueryOnly(db, [&](Database& readOnly) { performReadTransaction(readOnly, body); });
    });
}

void DatabaseQueue::enqueue(std::function<void()> job) {
    jobs_.post(std::move(job));
}

}  // namespace db
