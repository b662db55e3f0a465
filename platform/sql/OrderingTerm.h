#pragma once

#include <optional>

#include "platform/sql/QueryFragment.h"

namespace sql {

// One term of ORDER BY: an expression, optionally a direction, optionally where NULLs go.
// Rendered as the expression, then " ASC" or " DESC", then " NULLS FIRST" or " NULLS LAST".
// A bare expression (no direction) is a term too, and renders as the expression alone.
struct OrderingTerm {
    enum class Direction { ascending, descending };
    enum class Nulls { first, last };

    QueryFragment expression;
    std::optional<Direction> direction;
    std::optional<Nulls> nulls;

    static OrderingTerm ascending(QueryFragment expression) {
        return {std::move(expression), Direction::ascending, std::nullopt};
    }
    static OrderingTerm descending(QueryFragment expression) {
        return {std::move(expression), Direction::descending, std::nullopt};
    }

    OrderingTerm nullsFirst() const { return {expression, direction, Nulls::first}; }
    OrderingTerm nullsLast() const { return {expression, direction, Nulls::last}; }

    QueryFragment fragment() const;
};

}  // namespace sql
