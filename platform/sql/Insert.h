#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sql/Assignment.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "platform/sql/TableRecord.h"

namespace sql {

// An INSERT of rows into one table, optionally with one conflict clause (an upsert) and a
// RETURNING list:
//   INSERT INTO "t" ("a", "b") VALUES (?, ?), (?, ?)
//     ON CONFLICT("a") DO UPDATE SET "b" = "excluded"."b" RETURNING ...
// An insert without rows renders to empty SQL: it changes nothing.
class Insert {
public:
    // Into every column of `table` that is not generated, in declaration order.
    explicit Insert(TableDescription table);
    // Into `columns`, in that order. Throws std::invalid_argument for a name that is not a
    // column of the table, for a generated column, or for no column at all.
    Insert(TableDescription table, std::vector<std::string> columns);

    // One row: one value per insert column, in their order (std::invalid_argument otherwise).
    Insert& values(const std::vector<QueryBinding>& row);
    // One row of SQL expressions, for values SQL must compute.
    Insert& values(const std::vector<QueryFragment>& row);
    // One row given as one binding per column of the table in declaration order, the way a
    // record gives them; the insert takes the values of its own columns.
    Insert& tableRow(const std::vector<QueryBinding>& columnValues);
    // The record's row; it must be a record of this insert's table.
    template <TableRecord R>
    Insert& record(const R& record);

    // ON CONFLICT [(target)] DO NOTHING: a row that conflicts is left out, without error.
    Insert& onConflictDoNothing(std::vector<std::string> target = {});
    // ON CONFLICT (target) DO UPDATE SET assignments: the stored row is updated instead.
    // Without assignments it renders DO NOTHING, SQL's only form for leaving the row as it is.
    Insert& onConflictDoUpdate(std::vector<std::string> target,
                               std::vector<Assignment> assignments);
    Insert& returning(std::vector<QueryFragment> expressions);

    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t rowCount() const { return rowCount_; }

    QueryFragment queryFragment() const;

private:
    struct Conflict {
        std::vector<std::string> target;
        std::vector<Assignment> assignments;  // none: DO NOTHING
    };

    void appendRow(const QueryFragment& row);

    TableDescription table_;
    std::vector<std::string> columns_;
    // Position of each insert column among the table's columns.
    std::vector<std::size_t> columnPositions_;
    QueryFragment rows_;
    std::size_t rowCount_ = 0;
    std::optional<Conflict> conflict_;
    std::vector<QueryFragment> returning_;
};

template <TableRecord R>
Insert& Insert::record(const R& record) {
    const TableDescription& recordTable = R::tableDescription();
    if (recordTable.name != table_.name || recordTable.schema != table_.schema) {
        throw std::invalid_argument("a record of \"" + recordTable.name +
                                    "\" cannot be inserted into \"" + table_.name + "\"");
    }
    return tableRow(record.bindings());
}

}  // namespace sql
