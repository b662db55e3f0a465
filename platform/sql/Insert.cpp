/*
 * Builds an INSERT statement as a QueryFragment. The constructors fix the table and its column
 * list, and they resolve where each column sits in the table. Each values or tableRow call renders
 * one parenthesized row into rows_, while the conflict and RETURNING setters only store their
 * parts. queryFragment joins the header, the rows added so far and the stored clauses, and it may
 * be called at any time. It renders nothing until at least one row exists.
 */
#include "platform/sql/Insert.h"

#include "platform/sql/Quoting.h"

namespace sql {
namespace {

// Keeps declaration order and skips generated columns, so the default insert never names a column
// the database computes itself.
std::vector<std::string> writableColumns(const TableDescription& table) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) {
        if (!column.generated) names.push_back(column.name);
    }
    return names;
}

// The position is the distance of the found column from the start of table.columns; the third
// column gives 2. This arithmetic holds only because requireColumn returns a reference into that
// same vector.
std::size_t positionOf(const TableDescription& table, const std::string& name) {
    const ColumnDescription& column = table.requireColumn(name);
    if (column.generated) {
        throw std::invalid_argument("column \"" + name + "\" of \"" + table.name +
                                    "\" is generated and cannot be inserted");
    }
    return static_cast<std::size_t>(&column - table.columns.data());
}

QueryFragment quotedList(const std::vector<std::string>& names) {
    QueryFragment out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(quoteIdentifier(names[i]));
    }
    return out;
}

// Runs before anything is rendered, so a row of the wrong width throws and leaves rows_ and
// rowCount_ unchanged.
void requireRowWidth(std::size_t width, const std::vector<std::string>& columns) {
    if (width != columns.size()) {
        throw std::invalid_argument("an insert row has " + std::to_string(width) + " values for " +
                                    std::to_string(columns.size()) + " columns");
    }
}

}  // namespace

Insert::Insert(TableDescription table) : Insert(table, writableColumns(table)) {}

Insert::Insert(TableDescription table, std::vector<std::string> columns)
    : table_(std::move(table)), columns_(std::move(columns)) {
    // Checked before positions are resolved, since a column list of "()" would render SQL with no
    // columns.
    if (columns_.empty()) throw std::invalid_argument("an insert needs at least one column");
    for (const auto& name : columns_) columnPositions_.push_back(positionOf(table_, name));
}

// The separator goes in only after the first row, so two rows render as "(?, ?), (?, ?)".
void Insert::appendRow(const QueryFragment& row) {
    if (rowCount_ > 0) rows_.append(", ");
    rows_.append("(").append(row).append(")");
    ++rowCount_;
}

Insert& Insert::values(const std::vector<QueryBinding>& row) {
    requireRowWidth(row.size(), columns_);
    QueryFragment values;
    // Each value becomes its own placeholder: values (1, 2) give the row text "?, ?" with bindings
    // 1 then 2.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) values.append(", ");
        values.bind(row[i]);
    }
    appendRow(values);
    return *this;
}

Insert& Insert::values(const std::vector<QueryFragment>& row) {
    requireRowWidth(row.size(), columns_);
    appendRow(QueryFragment::joined(row, ", "));
    return *this;
}

// The width checked is the table's, not the insert's. For a table (id, name, created) inserted
// into ("name", "id"), the positions are (1, 0), so table values (7, "x", d) give the row ("x",
// 7).
Insert& Insert::tableRow(const std::vector<QueryBinding>& columnValues) {
    if (columnValues.size() != table_.columns.size()) {
        throw std::invalid_argument("a row of \"" + table_.name + "\" needs " +
                                    std::to_string(table_.columns.size()) + " values, not " +
                                    std::to_string(columnValues.size()));
    }
    std::vector<QueryBinding> row;
    row.reserve(columnPositions_.size());
    for (std::size_t position : columnPositions_) row.push_back(columnValues[position]);
    return values(row);
}

Insert& Insert::onConflictDoNothing(std::vector<std::string> target) {
    conflict_ = Conflict{std::move(target), {}};
    return *this;
}

Insert& Insert::onConflictDoUpdate(std::vector<std::string> target,
                                   std::vector<Assignment> assignments) {
    conflict_ = Conflict{std::move(target), std::move(assignments)};
    return *this;
}

Insert& Insert::returning(std::vector<QueryFragment> expressions) {
    returning_ = std::move(expressions);
    return *this;
}

QueryFragment Insert::queryFragment() const {
    // A rowless insert returns the empty fragment rather than an INSERT with no VALUES, which
    // would not be valid SQL.
    if (rowCount_ == 0) return {};
    QueryFragment out("INSERT INTO ");
    out.append(table_.source()).append(" (").append(quotedList(columns_)).append(") VALUES ");
    out.append(rows_);
    if (conflict_) {
        out.append(" ON CONFLICT");
        // A conflict clause with no target renders as a bare ON CONFLICT.
        if (!conflict_->target.empty())
            out.append("(").append(quotedList(conflict_->target)).append(")");
        // Empty assignments fall back to DO NOTHING, so onConflictDoUpdate with no assignments
        // renders the same SQL as onConflictDoNothing with that target.
        if (conflict_->assignments.empty()) {
            out.append(" DO NOTHING");
        } else {
            out.append(" DO UPDATE SET ").append(assignmentList(conflict_->assignments));
        }
    }
    if (!returning_.empty())
        out.append(" RETURNING ").append(QueryFragment::joined(returning_, ", "));
    return out;
}

}  // namespace sql
