#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sql/OrderingTerm.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"

namespace sql {

// A SELECT over one table, built up clause by clause and rendered to a query fragment.
//
// Every clause holds query fragments; WHERE and HAVING terms are joined by AND, each in
// parentheses. LIMIT and OFFSET are bound values, so changing them (a single-row fetch sets
// the limit to 1) keeps a statement's text and changes only its bindings.
//
// A select is a value: copies are independent. The table description is shared between
// copies and never changes.
class Select {
public:
    enum class JoinKind { inner, left };

    // Every row of `table`.
    explicit Select(TableDescription table);

    // Adds an expression to the selected columns. A select without columns of its own
    // selects every column of its table in declaration order.
    Select& column(QueryFragment expression);
    Select& distinct(bool isDistinct = true);
    // `joined` is the joined table as SQL (a quoted table name, a table-valued function);
    // `on` may be empty for a join without a condition.
    Select& join(QueryFragment joined, QueryFragment on, JoinKind kind = JoinKind::inner);
    Select& join(const TableDescription& joined, QueryFragment on, JoinKind kind = JoinKind::inner);
    Select& where(QueryFragment predicate);
    Select& groupBy(QueryFragment expression);
    Select& having(QueryFragment predicate);
    // A rendered ordering term, or a bare expression.
    Select& orderBy(QueryFragment term);
    Select& orderBy(const OrderingTerm& term) { return orderBy(term.fragment()); }
    // Sets the limit and keeps the offset already set, if any.
    Select& limit(std::int64_t count);
    Select& limit(std::int64_t count, std::int64_t offset);
    // Marks the select as returning no rows: it renders to empty SQL.
    Select& none();

    const TableDescription& table() const { return *table_; }
    bool isDistinct() const { return distinct_; }
    bool isNone() const { return none_; }
    const std::vector<QueryFragment>& selectedColumns() const { return columns_; }
    const std::vector<QueryFragment>& joinClauses() const { return joins_; }
    const std::vector<QueryFragment>& whereTerms() const { return where_; }
    const std::vector<QueryFragment>& groupByTerms() const { return groupBy_; }
    const std::vector<QueryFragment>& havingTerms() const { return having_; }
    const std::vector<QueryFragment>& orderByTerms() const { return orderBy_; }
    std::optional<std::int64_t> limitCount() const;
    std::optional<std::int64_t> offsetCount() const;

    // This select and `right`, which must be over the same table (std::invalid_argument
    // otherwise). DISTINCT and "no rows" hold when either has them. Columns and joins are
    // this select's followed by right's. WHERE, GROUP BY, HAVING and ORDER BY terms are
    // this select's followed by right's, each term that equals an earlier one in its list
    // left out. The limit and offset are right's when it has a limit, else this select's.
    Select merged(const Select& right) const;

    // The statement; empty for a select marked as returning no rows.
    QueryFragment queryFragment() const;

    // A statement that gives the number of rows this select returns, as one integer:
    // limit, offset, grouping and DISTINCT included. 0 for a select that returns no rows.
    QueryFragment count() const;

private:
    struct Limit {
        std::int64_t count;
        std::optional<std::int64_t> offset;
    };

    std::shared_ptr<const TableDescription> table_;
    bool distinct_ = false;
    bool none_ = false;
    std::vector<QueryFragment> columns_;
    std::vector<QueryFragment> joins_;
    std::vector<QueryFragment> where_;
    std::vector<QueryFragment> groupBy_;
    std::vector<QueryFragment> having_;
    std::vector<QueryFragment> orderBy_;
    std::optional<Limit> limit_;
};

}  // namespace sql
