#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/sql/QueryFragment.h"

namespace sql {

// `"column" = value` in the SET list of an UPDATE or of an upsert's DO UPDATE.
struct Assignment {
    std::string column;
    QueryFragment value;

    // The column set to the value of the row that failed to insert: "column" = "excluded"."column".
    static Assignment fromExcluded(std::string column);

    QueryFragment fragment() const;
};

// Every column in `columns`, in order, set from the excluded row.
std::vector<Assignment> excludedAssignments(std::span<const std::string> columns);

// The assignments joined by ", ".
QueryFragment assignmentList(std::span<const Assignment> assignments);

}  // namespace sql
