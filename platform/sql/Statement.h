#pragma once

#include <concepts>

#include "platform/sql/QueryFragment.h"

namespace sql {

// Anything that renders to one SQL statement: Select, Insert, Update, Delete, or a statement
// written as a fragment.
template <class S>
concept Statement = requires(const S& statement) {
    { statement.queryFragment() } -> std::convertible_to<QueryFragment>;
};

}  // namespace sql
