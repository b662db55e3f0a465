/*
 * Joins predicates with AND, each in parentheses: p and q give (p) AND (q).
 */
#include "platform/sql/Conjunction.h"

namespace sql {

QueryFragment conjunction(std::span<const QueryFragment> predicates) {
    QueryFragment out;
    for (std::size_t i = 0; i < predicates.size(); ++i) {
        out.append(i == 0 ? "(" : " AND (").append(predicates[i]).append(")");
    }
    return out;
}

}  // namespace sql
