/*
 * Registers scalar SQL functions written in C++ on a SQLite connection and carries each call back
 * into C++. addScalarFunction gives SQLite a heap copy of the function as user data, with
 * scalarFunctionCallback to run it and releaseScalarDefinition to free it. On each call, the
 * callback decodes the arguments, invokes the function and passes the binding to
 * setFunctionResult. Every exception is caught before it reaches SQLite's C frames and becomes the
 * call's error through setFunctionError.
 */
#include "tessmoor/database/DatabaseFunction.h"

#include <sqlite3.h>

#include <memory>
#include <new>
#include <type_traits>
#include <variant>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Error.h"
#include "tessmoor/database/QueryStatement.h"
#include "tessmoor/database/ValueErrors.h"

namespace tessmoor {
namespace {

struct ScalarDatabaseFunctionDefinition {
    ScalarDatabaseFunction function;
};

void releaseScalarDefinition(void* definition) {
    delete static_cast<ScalarDatabaseFunctionDefinition*>(definition);
}

void setErrorText(sqlite3_context* context, const std::string& text) noexcept {
    // With -1, SQLite reads the text up to its NUL and keeps its own copy, so `text` need not
    // outlive the call.
    sqlite3_result_error(context, text.c_str(), -1);
}

void scalarFunctionCallback(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // The definition lives until SQLite releases the registration, so a reference is enough for
    // the length of this call.
    const auto& function =
        static_cast<const ScalarDatabaseFunctionDefinition*>(sqlite3_user_data(context))->function;
    // Decoding failures also land here, such as a NULL in a required argument, so they fail the
    // call like errors thrown by the body.
    try {
        SQLiteFunctionDecoder decoder(argc, argv);
        setFunctionResult(context, function.invoke(decoder));
    } catch (...) {
        detail::setFunctionError(context, std::current_exception());
    }
}

// SQLite leaves its message alone when it refuses a call on a check of its own arguments;
// the message is then an earlier one's, so the code's generic text stands in.
db::DatabaseError functionRegistrationError(sqlite3* connection, int code) {
    if (sqlite3_extended_errcode(connection) == code) {
        return db::DatabaseError::fromConnection(connection, code);
    }
    return db::DatabaseError(code, sqlite3_errstr(code));
}

}  // namespace

void setFunctionResult(sqlite3_context* context, const sql::QueryBinding& binding) noexcept {
    try {
        // Each alternative maps to one sqlite3_result_* call. SQLITE_TRANSIENT makes SQLite copy
        // text and BLOB bytes before returning, so the converted value may die afterwards.
        std::visit(
            [context](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    sqlite3_result_null(context);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    sqlite3_result_int64(context, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    sqlite3_result_double(context, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    sqlite3_result_text(context, value.c_str(), -1, SQLITE_TRANSIENT);
                } else {
                    // An empty vector has no pointer, and a BLOB without one reads back as
                    // NULL.
                    if (value.empty()) {
                        sqlite3_result_zeroblob(context, 0);
                    } else {
                        sqlite3_result_blob64(context, value.data(), value.size(),
                                              SQLITE_TRANSIENT);
                    }
                }
            },
            databaseValue(binding).storage());
    } catch (const Int64OverflowError& overflow) {
        // The conversion throws this error for an unsigned value above the largest Int64, for
        // example 9223372036854775808. Building the message can itself fail, and then the call
        // reports out-of-memory.
        try {
            setErrorText(context, "Unsigned integer " + std::to_string(overflow.unsignedInteger) +
                                      " overflows Int64.max");
        } catch (...) {
            sqlite3_result_error_nomem(context);
        }
    } catch (...) {
        detail::setFunctionError(context, std::current_exception());
    }
}

void addScalarFunction(db::Database& db, const ScalarDatabaseFunction& function) {
    // release() hands ownership to SQLite, which frees the copy through releaseScalarDefinition
    // even when it refuses the registration.
    auto definition = std::make_unique<ScalarDatabaseFunctionDefinition>(function);
    detail::createFunction(db, function.name, function.argumentCount, function.isDeterministic,
                           {.definition = definition.release(),
                            .function = &scalarFunctionCallback,
                            .release = &releaseScalarDefinition});
}

void removeFunction(db::Database& db, const ScalarDatabaseFunction& function) {
    // With every callback null, SQLite deletes the function of this name and argument count.
    detail::createFunction(db, function.name, function.argumentCount, function.isDeterministic, {});
}

namespace detail {

void createFunction(db::Database& db, const std::string& name, std::optional<int> argumentCount,
                    bool isDeterministic, const FunctionCallbacks& callbacks) {
    const int flags = SQLITE_UTF8 | (isDeterministic ? SQLITE_DETERMINISTIC : 0);
    // An argumentCount of none becomes -1, which lets calls pass any number of arguments.
    const int code = sqlite3_create_function_v2(
        db.handle(), name.c_str(), argumentCount.value_or(-1), flags, callbacks.definition,
        callbacks.function, callbacks.step, callbacks.final, callbacks.release);
    if (code != SQLITE_OK) throw functionRegistrationError(db.handle(), code);
}

void setFunctionError(sqlite3_context* context, const std::exception_ptr& error) noexcept {
    try {
        // Rethrowing recovers the exception's type. bad_alloc maps to SQLite's out-of-memory code
        // rather than to a message that would need more memory to build.
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        try {
            setErrorText(context, foundation::describe(error));
        } catch (...) {
            sqlite3_result_error_nomem(context);
        }
    }
}

}  // namespace detail

}  // namespace tessmoor
