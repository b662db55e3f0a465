#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "platform/db/DatabaseValue.h"

struct sqlite3_stmt;

namespace db {

class Database;

// One prepared SQL statement, compiled from exactly one statement of SQL text.
//
// Made by Database::makeStatement; owns its sqlite3_stmt while it lives, and on destruction
// finalizes it or gives it back to the connection's cache of prepared statements. It belongs to its
// connection: use it only inside the access (read or write) in which it was made, on that thread,
// and destroy it before the access ends.
class Statement {
public:
    // Marks a type that belongs to the access that made it (see BoundToAccess).
    using BoundToAccess = void;

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Resets the statement and sets its arguments, one per placeholder in order. The
    // count must match the statement's placeholders. On any failure no argument stays
    // bound and `step` refuses to run until a later `bind` succeeds, so the statement
    // never runs with part of its arguments.
    void bind(const std::vector<DatabaseValue>& arguments);

    // Runs the statement to its next row: true when a row is ready for reading, false
    // when the statement is done. Throws DatabaseError on failure; the statement is then
    // reset and can run again.
    bool step();

    // Puts the statement back to its start; bound arguments are kept.
    void reset();

    // The value of column `index` (0-based) of the current row, in its storage class.
    DatabaseValue columnValue(int index) const;

    // The raw statement, for typed column reads. Owned by this object.
    sqlite3_stmt* handle() const { return handle_; }
    // The SQL text of this statement alone.
    const std::string& sql() const { return sql_; }
    Database& database() const { return *database_; }

private:
    friend class Database;
    enum class Keeping { none, kept, changesSchema };
    Statement(Database& database, sqlite3_stmt* handle, Keeping keeping = Keeping::none);

    void finalize() noexcept;

    Database* database_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
    std::string sql_;
    bool argumentsUsable_ = true;
    // A kept statement goes back to its connection's cache; one that changes the schema
    // empties that cache once it is done.
    Keeping keeping_ = Keeping::none;
};

namespace detail {

template <class T>
    struct IsBoundToAccess : std::bool_constant < requires {
    typename T::BoundToAccess;
} > {};
// A container, wrapper or tuple holding such a type.
template <template <class...> class Holder, class... Args>
    struct IsBoundToAccess<Holder<Args...>> : std::bool_constant < requires {
    typename Holder<Args...>::BoundToAccess;
} || (IsBoundToAccess<std::remove_cv_t<Args>>::value || ...) > {};

}  // namespace detail

// A Statement, a type that declares `using BoundToAccess = void` because it holds one, or a
// container of either: what must not outlive the read or write that made it, so no access
// returns it.
template <class T>
concept BoundToAccess = detail::IsBoundToAccess<std::remove_cvref_t<T>>::value;

}  // namespace db
