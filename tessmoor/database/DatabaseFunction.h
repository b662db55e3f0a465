#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/db/Database.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "tessmoor/database/SQLiteFunctionDecoder.h"

// SQL functions implemented by the program, registered on one connection.
//
// A registration lives on its connection until it is replaced (same name and argument
// count), removed or the connection closes; SQLite then releases the copy of the function
// value it holds. Registering and removing run on the thread that holds the connection,
// inside a read or write of the access layer or in Configuration::prepareDatabase.
namespace tessmoor {

// A scalar function: one result per call.
//
// `invoke` reads the call's arguments from the decoder and gives the result as a binding,
// which SQLite receives as the statement would bind it: Booleans as 1 or 0, dates as date
// text, UUIDs as lower-case text, unsigned integers as integers (one above the largest
// signed integer fails with "Unsigned integer <value> overflows Int64.max"). Whatever it
// throws fails the calling statement, with the error's localized description as SQLite's
// message; the surrounding transaction decides what survives.
//
// `invoke` runs on the thread that steps the calling statement, once per call, and must be
// safe to call from whichever thread holds the connection.
struct ScalarDatabaseFunction {
    std::string name;
    // How many arguments a call must pass; none accepts any number.
    std::optional<int> argumentCount;
    // The same arguments always give the same result. SQLite then lets the function into
    // index expressions, CHECK constraints and generated columns, and may reuse a result for
    // constant arguments.
    bool isDeterministic = false;
    std::function<sql::QueryBinding(SQLiteFunctionDecoder&)> invoke;
};

namespace detail {

template <class Signature>
struct FunctionSignature;

template <class R, class... Args>
struct FunctionSignature<R(Args...)> {
    static constexpr int argumentCount = sizeof...(Args);

    // The call's arguments, each read as its declared type (a NULL in a required one throws
    // sql::MissingRequiredColumn; declare std::optional<T> to accept NULL).
    static auto readArguments(SQLiteFunctionDecoder& decoder) {
        // Braces fix the order: each argument is read after the one before it.
        return std::tuple<decltype(sql::decode<Args>(decoder))...>{sql::decode<Args>(decoder)...};
    }
};

}  // namespace detail

// A scalar function of a fixed signature R(Args...): as many arguments as Args, each read
// as its type, and `body(args...)` giving an R that converts to a binding.
//   auto twice = makeScalarFunction<std::int64_t(std::int64_t)>(
//       "twice", true, [](std::int64_t value) { return value * 2; });
template <class Signature, class Body>
ScalarDatabaseFunction makeScalarFunction(std::string name, bool isDeterministic, Body body) {
    using Call = detail::FunctionSignature<Signature>;
    return ScalarDatabaseFunction{
        std::move(name), Call::argumentCount, isDeterministic,
        [body = std::move(body)](SQLiteFunctionDecoder& decoder) -> sql::QueryBinding {
            return std::apply(body, Call::readArguments(decoder));
        }};
}

// Registers `function` on `db` (a copy of it), replacing a function of the same name and
// argument count. Throws db::DatabaseError when SQLite refuses, and nothing is registered
// then: SQLITE_BUSY when a function is replaced while a statement of the connection is
// running, SQLITE_MISUSE for an argument count SQLite does not accept.
void addScalarFunction(db::Database& db, const ScalarDatabaseFunction& function);

// Drops the function of `function`'s name and argument count from `db`; SQL that calls it
// then fails with "no such function". Dropping one that is not registered does nothing. A
// function named like one of SQLite's own hides it, and still does once dropped: calls then
// fail with "wrong number of arguments".
// Throws db::DatabaseError when SQLite refuses (SQLITE_BUSY while a statement of the
// connection is running).
void removeFunction(db::Database& db, const ScalarDatabaseFunction& function);

// Hands `binding` to SQLite as the result of the function call `context`, as
// ScalarDatabaseFunction describes. An invalid binding becomes the error of its description.
// Never throws.
void setFunctionResult(sqlite3_context* context, const sql::QueryBinding& binding) noexcept;

namespace detail {

// The C callbacks of a registration and the user data SQLite hands them.
struct FunctionCallbacks {
    void* definition = nullptr;
    void (*function)(sqlite3_context*, int, sqlite3_value**) = nullptr;
    void (*step)(sqlite3_context*, int, sqlite3_value**) = nullptr;
    void (*final)(sqlite3_context*) = nullptr;
    void (*release)(void*) = nullptr;
};

// sqlite3_create_function_v2 with UTF-8, plus SQLITE_DETERMINISTIC when asked; -1 arguments
// when `argumentCount` is none. SQLite owns `callbacks.definition` from the call on and
// releases it even when it refuses the function. Throws db::DatabaseError when it refuses.
void createFunction(db::Database& db, const std::string& name, std::optional<int> argumentCount,
                    bool isDeterministic, const FunctionCallbacks& callbacks);

// Reports what the function threw as the call's error. Never throws.
void setFunctionError(sqlite3_context* context, const std::exception_ptr& error) noexcept;

}  // namespace detail

}  // namespace tessmoor
