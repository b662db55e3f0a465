#include "platform/db/DatabaseError.h"

#include <sqlite3.h>

#include <sstream>

namespace db {

DatabaseError::DatabaseError(int extendedResultCode, std::string message, std::string sql)
    : resultCode(extendedResultCode & 0xff),
      extendedResultCode(extendedResultCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

DatabaseError DatabaseError::fromConnection(sqlite3* connection, int code, std::string sql) {
    // The connection's message belongs to its last failing call; without a connection
    // (an open that could not even allocate one) only the code's generic text is left.
    const char* text = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code);
    return DatabaseError(code, text ? text : sqlite3_errstr(code), std::move(sql));
}

DatabaseError DatabaseError::misuse(std::string message, std::string sql) {
    return DatabaseError(SQLITE_MISUSE, std::move(message), std::move(sql));
}

std::string DatabaseError::localizedDescription() const {
    std::ostringstream out;
    out << "SQLite error " << resultCode << ": " << message_;
    if (!sql_.empty()) out << " - while executing `" << sql_ << "`";
    return out.str();
}

std::string DatabaseError::debugDescription() const {
    std::ostringstream out;
    out << "DatabaseError(resultCode: " << resultCode
        << ", extendedResultCode: " << extendedResultCode << ", message: \"" << message_
        << "\", sql: \"" << sql_ << "\")";
    return out.str();
}

}  // namespace db
