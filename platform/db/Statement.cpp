/*
 * Wraps a prepared sqlite3_stmt: bind sets arguments through bindValue, step runs the statement,
 * columnValue reads the current row, and finalize gives the handle back to the connection's cache
 * or finalizes it. argumentsUsable_ links bind and step, so a failed bind blocks execution.
 * Finalize, reset and a step that ends or fails each have the connection dispatch transaction
 * events, since any of them may end a transaction.
 */
#include "platform/db/Statement.h"

#include <sqlite3.h>

#include <utility>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"

namespace db {
namespace {

// Binds one argument at its 1-based parameter index by visiting the value's alternative with the
// matching Bind overload, and returns SQLite's result code for the caller to check.
int bindValue(sqlite3_stmt* statement, int index, const DatabaseValue& value) {
    struct Bind {
        sqlite3_stmt* statement;
        int index;
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
        int operator()(std::int64_t v) const { return sqlite3_bind_int64(statement, index, v); }
        int operator()(double v) const { return sqlite3_bind_double(statement, index, v); }
        int operator()(const std::string& text) const {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument vector may change or
            // go once bind returns.
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        int operator()(const DatabaseValue::Blob& bytes) const {
            // A null pointer would bind NULL: an empty BLOB is a zero-length BLOB.
            if (bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
            return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(),
                                       SQLITE_TRANSIENT);
        }
    };
    return std::visit(Bind{statement, index}, value.storage());
}

}  // namespace

Statement::Statement(Database& database, sqlite3_stmt* handle, Keeping keeping)
    : database_(&database), handle_(handle), keeping_(keeping) {
    if (handle) sql_ = sqlite3_sql(handle);
}

// The moved-from object loses the handle, so its destructor finalizes nothing.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_),
      handle_(std::exchange(other.handle_, nullptr)),
      sql_(std::move(other.sql_)),
      argumentsUsable_(other.argumentsUsable_),
      keeping_(other.keeping_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // This object's own statement is disposed of first, or it would be lost when the handle is
        // overwritten.
        finalize();
        database_ = other.database_;
        handle_ = std::exchange(other.handle_, nullptr);
        sql_ = std::move(other.sql_);
        argumentsUsable_ = other.argumentsUsable_;
        keeping_ = other.keeping_;
    }
    return *this;
}

Statement::~Statement() {
    finalize();
}

void Statement::finalize() noexcept {
    if (!handle_) return;
    auto* handle = std::exchange(handle_, nullptr);
    if (keeping_ == Keeping::kept) {
        database_->takeBack(handle);
    } else {
        sqlite3_finalize(handle);
        // What was prepared before a schema change would only be prepared again.
        if (keeping_ == Keeping::changesSchema) database_->emptyStatementCache();
    }
    // Finalizing a statement that had not run to its end can end an implicit transaction.
    database_->dispatchTransactionEvents();
}

void Statement::bind(const std::vector<DatabaseValue>& arguments) {
    // A statement that has run must be reset before SQLite accepts new bindings.
    reset();
    sqlite3_clear_bindings(handle_);
    // Cleared before any check, so a wrong count or a failed bind leaves step refusing; for
    // example, three placeholders and two arguments throw here with nothing bound.
    argumentsUsable_ = false;
    const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(handle_));
    if (arguments.size() != expected) {
        throw DatabaseError::misuse("wrong number of statement arguments: expected " +
                                        std::to_string(expected) + ", got " +
                                        std::to_string(arguments.size()),
                                    sql_);
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const int code = bindValue(handle_, static_cast<int>(i) + 1, arguments[i]);
        if (code != SQLITE_OK) {
            // The error is built from the connection first, and then the bindings already set are
            // cleared so that none of them survives.
            auto error = DatabaseError::fromConnection(database_->handle(), code, sql_);
            sqlite3_clear_bindings(handle_);
            throw error;
        }
    }
    argumentsUsable_ = true;
}

bool Statement::step() {
    if (!argumentsUsable_) {
        throw DatabaseError::misuse("statement arguments failed to bind", sql_);
    }
    const int code = sqlite3_step(handle_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) {
        // Running to the end may have begun or ended a transaction, as a COMMIT does, so the
        // connection dispatches its transaction events now.
        database_->dispatchTransactionEvents();
        return false;
    }
    auto error = DatabaseError::fromConnection(database_->handle(), code, sql_);
    // Reset after the error is read, so the statement can run again as step promises.
    sqlite3_reset(handle_);
    database_->dispatchTransactionEvents();
    throw error;
}

void Statement::reset() {
    // The result repeats the last step's error, which that step already threw.
    sqlite3_reset(handle_);
    database_->dispatchTransactionEvents();
}

DatabaseValue Statement::columnValue(int index) const {
    switch (sqlite3_column_type(handle_, index)) {
        case SQLITE_INTEGER:
            return DatabaseValue(static_cast<std::int64_t>(sqlite3_column_int64(handle_, index)));
        case SQLITE_FLOAT:
            return DatabaseValue(sqlite3_column_double(handle_, index));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
            // The size is read after the text, so it counts the bytes of that UTF-8 text; an empty
            // value builds no string from the pointer.
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle_, index));
            return DatabaseValue(size == 0 ? std::string() : std::string(text, size));
        }
        case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle_, index));
            // A zero-length BLOB comes back as a null pointer.
            return DatabaseValue(size == 0 ? DatabaseValue::Blob()
                                           : DatabaseValue::Blob(bytes, bytes + size));
        }
        default:
            // Reached for SQLITE_NULL, the only other storage class.
            return DatabaseValue(nullptr);
    }
}

}  // namespace db
