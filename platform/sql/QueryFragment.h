#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/QueryBinding.h"

namespace sql {

// SQL text with its bindings: the one form in which statements and their parts travel.
//
// The text holds one "?" per binding, in binding order, so `sql()` and `bindings()` can be
// handed to SQLite as they are. Text only ever comes from code (never from outside input:
// values are bound, names quoted with quoteIdentifier), which is why making a fragment from
// text is explicit.
//
// Two fragments are equal when their SQL texts and their bindings are equal, however they
// were pieced together; the hash agrees with that.
class QueryFragment {
public:
    // The empty fragment. A statement that renders to it returns no row and changes nothing.
    QueryFragment() = default;
    explicit QueryFragment(std::string sqlText) : sql_(std::move(sqlText)) {}
    explicit QueryFragment(const char* sqlText) : sql_(sqlText) {}

    // "?" bound to `binding`.
    static QueryFragment bound(QueryBinding binding) {
        return QueryFragment().bind(std::move(binding));
    }

    // Each appending member returns the fragment itself; on a temporary it returns the
    // result by value, so a chain that starts from a temporary never leaves a dangling
    // reference behind.
    QueryFragment& append(std::string_view sqlText) &;
    QueryFragment append(std::string_view sqlText) && { return std::move(append(sqlText)); }
    // Appends "?" and its binding.
    QueryFragment& bind(QueryBinding binding) &;
    QueryFragment bind(QueryBinding binding) && { return std::move(bind(std::move(binding))); }
    QueryFragment& append(const QueryFragment& other) &;
    QueryFragment append(const QueryFragment& other) && { return std::move(append(other)); }

    QueryFragment& operator+=(const QueryFragment& other) { return append(other); }
    friend QueryFragment operator+(QueryFragment left, const QueryFragment& right) {
        return std::move(left.append(right));
    }

    // The fragments with `separator` between each two; empty for no fragments.
    static QueryFragment joined(std::span<const QueryFragment> fragments,
                                std::string_view separator);

    // A fragment is a statement of its own, too.
    const QueryFragment& queryFragment() const { return *this; }

    bool isEmpty() const { return sql_.empty(); }
    const std::string& sql() const { return sql_; }
    // In the order of their placeholders.
    const std::vector<QueryBinding>& bindings() const { return bindings_; }

    // The SQL with every placeholder replaced by its binding's debug form. For logs and test
    // messages only: it puts values into the text, which SQL that runs never does.
    std::string debugDescription() const;

    std::size_t hash() const;

    friend bool operator==(const QueryFragment& a, const QueryFragment& b) {
        return a.sql_ == b.sql_ && a.bindings_ == b.bindings_;
    }

private:
    std::string sql_;
    std::vector<QueryBinding> bindings_;
    // Offset in sql_ of the "?" of each binding; lets the debug form tell placeholders from
    // question marks inside literals.
    std::vector<std::size_t> placeholderOffsets_;
};

}  // namespace sql

template <>
struct std::hash<sql::QueryFragment> {
    std::size_t operator()(const sql::QueryFragment& fragment) const noexcept {
        return fragment.hash();
    }
};
