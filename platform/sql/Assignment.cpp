/*
 * Builds the SET-list text for UPDATE and upsert, quoting every column name; assignmentList joins
 * the assignments with ", ".
 */
#include "platform/sql/Assignment.h"

#include "platform/sql/Quoting.h"

namespace sql {

Assignment Assignment::fromExcluded(std::string column) {
    // Both names go through quoteIdentifier, so the value names the same column of the excluded
    // row.
    QueryFragment value(quoteIdentifier("excluded") + "." + quoteIdentifier(column));
    return {std::move(column), std::move(value)};
}

QueryFragment Assignment::fragment() const {
    return QueryFragment(quoteIdentifier(column)).append(" = ").append(value);
}

std::vector<Assignment> excludedAssignments(std::span<const std::string> columns) {
    std::vector<Assignment> assignments;
    assignments.reserve(columns.size());
    for (const auto& column : columns) assignments.push_back(Assignment::fromExcluded(column));
    return assignments;
}

// An empty span gives an empty fragment.
QueryFragment assignmentList(std::span<const Assignment> assignments) {
    QueryFragment out;
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(assignments[i].fragment());
    }
    return out;
}

}  // namespace sql
