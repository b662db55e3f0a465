#pragma once

#include <string>

#include "platform/foundation/Error.h"

struct sqlite3;

namespace db {

// Every failure of SQLite, and every misuse of this layer that SQLite would call one.
//
// `extendedResultCode` is what callers test (787 a foreign key, 1811 a RAISE in a
// trigger, 19 a plain constraint); `resultCode` is its low byte, the primary code.
// `sql()` is the text of the statement that failed, when there is one. No bound value
// ever appears in the error: arguments may carry user data.
class DatabaseError final : public foundation::Error {
public:
    DatabaseError(int extendedResultCode, std::string message, std::string sql = {});

    // The error that the connection reports for `code`, the result of its last call.
    static DatabaseError fromConnection(sqlite3* connection, int code, std::string sql = {});

    // A misuse of the layer (SQLITE_MISUSE) with a message of ours.
    static DatabaseError misuse(std::string message, std::string sql = {});

    int resultCode;
    int extendedResultCode;
    // Read-only: `what()` is built from them once.
    const std::string& message() const { return message_; }
    const std::string& sql() const { return sql_; }

    // "SQLite error 19: UNIQUE constraint failed: t.id", then " - while executing `SQL`"
    // when the statement is known.
    std::string localizedDescription() const override;
    std::string debugDescription() const override;
    std::string typeName() const override { return "DatabaseError"; }

private:
    std::string message_;
    std::string sql_;
};

}  // namespace db
