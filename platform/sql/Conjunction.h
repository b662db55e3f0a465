#pragma once

#include <span>

#include "platform/sql/QueryFragment.h"

namespace sql {

// The predicates joined by AND, each between parentheses: "(a) AND (b)". Every predicate
// keeps its own meaning whatever operators it holds. Empty for no predicates; callers leave
// the clause out then.
QueryFragment conjunction(std::span<const QueryFragment> predicates);

}  // namespace sql
