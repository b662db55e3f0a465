/*
 * Renders one ORDER BY term by appending the optional direction and then the optional NULLs
 * placement to the expression.
 */
#include "platform/sql/OrderingTerm.h"

namespace sql {

QueryFragment OrderingTerm::fragment() const {
    QueryFragment out = expression;
    if (direction) out.append(*direction == Direction::ascending ? " ASC" : " DESC");
    if (nulls) out.append(*nulls == Nulls::first ? " NULLS FIRST" : " NULLS LAST");
    return out;
}

}  // namespace sql
