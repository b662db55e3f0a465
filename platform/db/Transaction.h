#pragma once

#include <functional>

namespace db {

class Database;

enum class TransactionKind { deferred, immediate, exclusive };

// Runs `body` inside BEGIN <kind> ... COMMIT on `database`, on the caller's thread.
// When `body` throws, or COMMIT fails (a deferred foreign key, a busy file), the
// transaction is rolled back, unless SQLite already did, and the error is rethrown.
void performTransaction(Database& database, TransactionKind kind,
                        const std::function<void(Database&)>& body);

// Rolls back the open transaction, if any. Some errors (a full disk, RAISE(ROLLBACK))
// end the transaction inside SQLite, and a second ROLLBACK would only fail. A rollback
// that fails is reported as an issue: the caller's own error is the one that matters.
void rollbackIfActive(Database& database) noexcept;

// A deferred transaction whose snapshot is taken at once: `body` sees the database as
// it was when the call began, whatever other connections commit meanwhile.
void performReadTransaction(Database& database, const std::function<void(Database&)>& body);

}  // namespace db
