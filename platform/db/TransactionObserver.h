#pragma once

namespace db {

class Database;

// Hears when a transaction of one connection ends.
//
// Every way a transaction ends counts: a write's COMMIT or ROLLBACK, a statement run
// outside any transaction (it commits on its own), a transaction the caller began with
// raw SQL. The calls come on the thread that ran the ending statement, after SQLite
// finished it; on a writer that is inside the writer's lock, so commits are heard in
// the order they happened. An observer may run statements on `database` but must not
// start another access of the same writer (that is a nested write). It should not
// throw: the transaction has already ended, so an error is reported as an issue and
// otherwise dropped.
class TransactionObserver {
public:
    virtual ~TransactionObserver() = default;
    virtual void databaseDidCommit(Database& database) = 0;
    virtual void databaseDidRollback(Database& database) = 0;
    // Just before performTransaction runs COMMIT, inside the transaction: work done here
    // commits with it. Only writes give this call: a read transaction (on a queue's writer
    // connection too) commits nothing, and transactions begun with raw SQL give none.
    // Must not throw.
    virtual void databaseWillCommit(Database&) noexcept {}
};

}  // namespace db
