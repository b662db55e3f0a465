#pragma once

#include <vector>

#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"

namespace sql {

// A DELETE from one table: DELETE FROM "t" WHERE (p) AND (q). Without a WHERE term it
// deletes every row.
class Delete {
public:
    explicit Delete(TableDescription table) : table_(std::move(table)) {}

    Delete& where(QueryFragment predicate);

    QueryFragment queryFragment() const;

private:
    TableDescription table_;
    std::vector<QueryFragment> where_;
};

}  // namespace sql
