#pragma once

#include <string>
#include <vector>

#include "platform/sql/Assignment.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"

namespace sql {

// An UPDATE of one table: UPDATE "t" SET "a" = ?, "b" = ... WHERE (p) AND (q) RETURNING ...
// Without a WHERE term it updates every row. With nothing to set it renders to empty SQL:
// it changes nothing.
class Update {
public:
    explicit Update(TableDescription table) : table_(std::move(table)) {}

    // Sets `column` to an SQL expression. Throws std::invalid_argument when the table has no
    // such column.
    Update& set(std::string column, QueryFragment value);
    // Sets `column` to a bound value.
    Update& set(std::string column, QueryBinding value);
    Update& where(QueryFragment predicate);
    Update& returning(std::vector<QueryFragment> expressions);

    const std::vector<Assignment>& assignments() const { return assignments_; }

    QueryFragment queryFragment() const;

private:
    TableDescription table_;
    std::vector<Assignment> assignments_;
    std::vector<QueryFragment> where_;
    std::vector<QueryFragment> returning_;
};

}  // namespace sql
