/*
 * Builds an UPDATE from assignments, WHERE terms and RETURNING expressions, each checked or stored
 * as it is added, and renders them in that clause order.
 */
#include "platform/sql/Update.h"

#include "platform/sql/Conjunction.h"

namespace sql {

Update& Update::set(std::string column, QueryFragment value) {
    // Checked before the push, so an unknown column throws and nothing is added; setting one
    // column twice adds a second assignment.
    table_.requireColumn(column);
    assignments_.push_back({std::move(column), std::move(value)});
    return *this;
}

Update& Update::set(std::string column, QueryBinding value) {
    // The value becomes a bound placeholder rather than SQL text.
    return set(std::move(column), QueryFragment::bound(std::move(value)));
}

Update& Update::where(QueryFragment predicate) {
    where_.push_back(std::move(predicate));
    return *this;
}

Update& Update::returning(std::vector<QueryFragment> expressions) {
    // Replaces any earlier RETURNING list.
    returning_ = std::move(expressions);
    return *this;
}

QueryFragment Update::queryFragment() const {
    // Nothing to set gives empty SQL, even with WHERE or RETURNING terms.
    if (assignments_.empty()) return {};
    QueryFragment out("UPDATE ");
    // The plain source, so neither alias nor FROM text appears in an update.
    out.append(table_.source()).append(" SET ").append(assignmentList(assignments_));
    if (!where_.empty()) out.append(" WHERE ").append(conjunction(where_));
    if (!returning_.empty())
        out.append(" RETURNING ").append(QueryFragment::joined(returning_, ", "));
    return out;
}

}  // namespace sql
