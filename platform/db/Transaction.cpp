#include "platform/db/Transaction.h"

#include "platform/db/Database.h"
#include "platform/foundation/IssueReporter.h"

namespace db {
namespace {

const char* beginStatement(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::deferred:
            return "BEGIN DEFERRED TRANSACTION";
        case TransactionKind::immediate:
            return "BEGIN IMMEDIATE TRANSACTION";
        case TransactionKind::exclusive:
            return "BEGIN EXCLUSIVE TRANSACTION";
    }
    return "BEGIN";
}

}  // namespace

void rollbackIfActive(Database& database) noexcept {
    if (!database.isInsideTransaction()) return;
    try {
        database.execute("ROLLBACK TRANSACTION");
    } catch (...) {
        foundation::reportIssue("Rollback failed", std::current_exception());
    }
}

namespace {

// A read commits nothing: its observers have no commit to hear of, and on a connection
// switched to query-only whatever work they would add could only fail.
void runTransaction(Database& database, TransactionKind kind,
                    const std::function<void(Database&)>& body, bool writes) {
    database.execute(beginStatement(kind));
    try {
        body(database);
        if (writes) database.notifyWillCommit();
        database.execute("COMMIT TRANSACTION");
    } catch (...) {
        rollbackIfActive(database);
        throw;
    }
}

}  // namespace

void performTransaction(Database& database, TransactionKind kind,
                        const std::function<void(Database&)>& body) {
    runTransaction(database, kind, body, true);
}

void performReadTransaction(Database& database, const std::function<void(Database&)>& body) {
    runTransaction(
        database, TransactionKind::deferred,
        [&](Database& db) {
            // A deferred transaction takes its snapshot at its first read; read at once. The
            // schema is named: SQLite reports a read of no column of an unqualified table
            // without its schema, which the statement cache takes for a read that may resolve
            // in an attached schema, and checks the shared schemas before every reuse.
            db.execute("SELECT 1 FROM main.sqlite_schema LIMIT 1");
            body(db);
        },
        false);
}

}  // namespace db
