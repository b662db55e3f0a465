#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Bytes.h"

namespace sql {

// One value that a statement binds to a "?" placeholder.
//
// A binding keeps the C++ value as it was given; turning it into what SQLite stores
// (a date into its text, a UUID into lower-case text, an unsigned integer into a signed
// one) is the database layer's job, so that a value that cannot be stored fails when the
// statement is prepared, before anything is bound. The invalid kind exists for the same
// reason: a value the builder could not turn into a binding keeps its error here, and the
// statement fails with it at preparation instead of the builder throwing mid-expression.
//
// Equality and hash are by kind and value. Doubles (and dates) compare exactly, except that
// every NaN equals every NaN, so that a binding always equals itself. Invalid bindings are
// equal when they carry the same error object (a binding and its copies), since errors have
// no equality of their own.
class QueryBinding {
public:
    // In this order; `kind()` is the index of the alternative in `Value`.
    enum class Kind { bytes, boolean, real, date, int64, text, uint64, uuid, invalid, null };

    struct Null {
        friend bool operator==(Null, Null) = default;
    };

    // The failed conversion: its error and that error's description, kept apart so the
    // binding can be compared, hashed and shown without rethrowing.
    struct Invalid {
        std::exception_ptr error;
        std::string description;

        // Throws QueryBindingError carrying `error`.
        [[noreturn]] void throwError() const;
    };

    using Value = std::variant<Bytes, bool, double, foundation::Date, std::int64_t, std::string,
                               std::uint64_t, foundation::UUID, Invalid, Null>;

    // NULL.
    QueryBinding() : value_(Null{}) {}
    QueryBinding(std::nullopt_t) : value_(Null{}) {}

    template <class T>
    requires std::same_as<T, bool> QueryBinding(T value)
        : value_(std::in_place_type<bool>, value) {}

    template <std::signed_integral T>
    QueryBinding(T value) : value_(std::in_place_type<std::int64_t>, value) {}

    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) QueryBinding(T value)
        : value_(std::in_place_type<std::uint64_t>, value) {}

    template <std::floating_point T>
    QueryBinding(T value) : value_(std::in_place_type<double>, static_cast<double>(value)) {}

    QueryBinding(foundation::Date value) : value_(value) {}
    QueryBinding(foundation::UUID value) : value_(value) {}
    QueryBinding(std::string value) : value_(std::move(value)) {}
    QueryBinding(std::string_view value) : value_(std::string(value)) {}
    // A null pointer binds NULL.
    QueryBinding(const char* value);
    QueryBinding(Bytes value) : value_(std::move(value)) {}

    // NULL when `value` is empty, else the binding of the value.
    template <class T>
    QueryBinding(const std::optional<T>& value) : QueryBinding() {
        if (value) *this = QueryBinding(*value);
    }

    // A binding that could not be made. `error` must not be null.
    static QueryBinding invalid(std::exception_ptr error);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    const Value& value() const { return value_; }

    // The value as an SQL literal, for logs and test messages: text and dates quoted,
    // BLOBs as X'...', Booleans as 1 or 0. Never for SQL that runs.
    std::string debugDescription() const;

    std::size_t hash() const;

    friend bool operator==(const QueryBinding& a, const QueryBinding& b);

private:
    Value value_;
};

// What preparing a statement throws for an invalid binding: the query builder's binding
// error, carrying the error that made the binding invalid.
class QueryBindingError final : public foundation::Error {
public:
    QueryBindingError(std::exception_ptr underlying, std::string description)
        : underlying(std::move(underlying)), description(std::move(description)) {}

    std::string typeName() const override { return "QueryBindingError"; }
    // The underlying error's own description.
    std::string localizedDescription() const override { return description; }
    std::string debugDescription() const override;

    std::exception_ptr underlying;
    std::string description;
};

}  // namespace sql

template <>
struct std::hash<sql::QueryBinding> {
    std::size_t operator()(const sql::QueryBinding& binding) const noexcept {
        return binding.hash();
    }
};
