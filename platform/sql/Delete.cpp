/*
 * Builds a DELETE from the table's source; where returns the Delete so calls chain.
 */
#include "platform/sql/Delete.h"

#include "platform/sql/Conjunction.h"

namespace sql {

Delete& Delete::where(QueryFragment predicate) {
    where_.push_back(std::move(predicate));
    return *this;
}

QueryFragment Delete::queryFragment() const {
    QueryFragment out("DELETE FROM ");
    out.append(table_.source());
    // With no predicates the WHERE clause is left out.
    if (!where_.empty()) out.append(" WHERE ").append(conjunction(where_));
    return out;
}

}  // namespace sql
