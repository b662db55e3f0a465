/*
 * Implements the Select builder: each clause method appends one fragment to its list, or sets a
 * flag or the limit, and returns the select for chaining. queryFragment renders the lists in SQL
 * clause order, count wraps that rendering, and merged combines two selects over the same table.
 * The table description sits behind a shared pointer to const, so copying a select, as merged
 * does, copies the clause lists but shares the table.
 */
#include "platform/sql/Select.h"

#include <algorithm>
#include <stdexcept>

#include "platform/sql/Conjunction.h"

namespace sql {
namespace {

void appendAll(std::vector<QueryFragment>& list, const std::vector<QueryFragment>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

// Equality of fragments decides repeats, and terms repeated within `more` are dropped too: list
// {a} with more {b, a, b} becomes {a, b}. Each term is looked up by a linear scan of the list.
void appendNew(std::vector<QueryFragment>& list, const std::vector<QueryFragment>& more) {
    for (const auto& term : more) {
        if (std::find(list.begin(), list.end(), term) == list.end()) list.push_back(term);
    }
}

// First occurrences in order, left's before right's: left {p, q} and right {q, r} give {p, q, r}.
std::vector<QueryFragment> withoutRepeats(const std::vector<QueryFragment>& left,
                                          const std::vector<QueryFragment>& right) {
    std::vector<QueryFragment> out;
    appendNew(out, left);
    appendNew(out, right);
    return out;
}

}  // namespace

Select::Select(TableDescription table)
    : table_(std::make_shared<const TableDescription>(std::move(table))) {}

Select& Select::column(QueryFragment expression) {
    columns_.push_back(std::move(expression));
    return *this;
}

Select& Select::distinct(bool isDistinct) {
    distinct_ = isDistinct;
    return *this;
}

Select& Select::join(QueryFragment joined, QueryFragment on, JoinKind kind) {
    // Any kind other than inner renders as LEFT JOIN. Each clause is kept fully rendered, in call
    // order.
    QueryFragment clause(kind == JoinKind::inner ? "JOIN " : "LEFT JOIN ");
    clause.append(joined);
    if (!on.isEmpty()) clause.append(" ON ").append(on);
    joins_.push_back(std::move(clause));
    return *this;
}

Select& Select::join(const TableDescription& joined, QueryFragment on, JoinKind kind) {
    return join(joined.fromItem(), std::move(on), kind);
}

Select& Select::where(QueryFragment predicate) {
    where_.push_back(std::move(predicate));
    return *this;
}

Select& Select::groupBy(QueryFragment expression) {
    groupBy_.push_back(std::move(expression));
    return *this;
}

Select& Select::having(QueryFragment predicate) {
    having_.push_back(std::move(predicate));
    return *this;
}

Select& Select::orderBy(QueryFragment term) {
    orderBy_.push_back(std::move(term));
    return *this;
}

Select& Select::limit(std::int64_t count) {
    // Keeps an earlier offset: limit(10, 20) then limit(1) renders LIMIT 1 OFFSET 20. With no
    // earlier limit the offset stays unset.
    limit_ = Limit{count, limit_ ? limit_->offset : std::nullopt};
    return *this;
}

Select& Select::limit(std::int64_t count, std::int64_t offset) {
    limit_ = Limit{count, offset};
    return *this;
}

Select& Select::none() {
    // Other clauses are kept, so a merge still carries them; only the rendering becomes empty.
    none_ = true;
    return *this;
}

std::optional<std::int64_t> Select::limitCount() const {
    return limit_ ? std::optional(limit_->count) : std::nullopt;
}

std::optional<std::int64_t> Select::offsetCount() const {
    return limit_ ? limit_->offset : std::nullopt;
}

Select Select::merged(const Select& right) const {
    // Two reads of one table-valued function over different tables share a name but not
    // their FROM text.
    if (table_->name != right.table_->name || table_->schema != right.table_->schema ||
        table_->alias != right.table_->alias || table_->fromText != right.table_->fromText) {
        throw std::invalid_argument("cannot merge a select over \"" + right.table_->name +
                                    "\" into one over \"" + table_->name + "\"");
    }
    // Starts from a copy of this select, so its table pointer and limit carry over unless right
    // replaces them.
    Select out = *this;
    out.distinct_ = distinct_ || right.distinct_;
    out.none_ = none_ || right.none_;
    // Columns and joins keep repeats; only the term lists below drop them.
    appendAll(out.columns_, right.columns_);
    appendAll(out.joins_, right.joins_);
    out.where_ = withoutRepeats(where_, right.where_);
    out.groupBy_ = withoutRepeats(groupBy_, right.groupBy_);
    out.having_ = withoutRepeats(having_, right.having_);
    out.orderBy_ = withoutRepeats(orderBy_, right.orderBy_);
    // The limit is taken whole: this select's limit(10, 20) merged with right's limit(5) gives
    // LIMIT 5 with no offset.
    if (right.limit_) out.limit_ = right.limit_;
    return out;
}

QueryFragment Select::queryFragment() const {
    if (none_) return {};
    QueryFragment out(distinct_ ? "SELECT DISTINCT " : "SELECT ");
    out.append(
        QueryFragment::joined(columns_.empty() ? table_->columnReferences() : columns_, ", "));
    out.append(" FROM ").append(table_->fromItem());
    for (const auto& clause : joins_) out.append(" ").append(clause);
    if (!where_.empty()) out.append(" WHERE ").append(conjunction(where_));
    if (!groupBy_.empty()) out.append(" GROUP BY ").append(QueryFragment::joined(groupBy_, ", "));
    if (!having_.empty()) out.append(" HAVING ").append(conjunction(having_));
    if (!orderBy_.empty()) out.append(" ORDER BY ").append(QueryFragment::joined(orderBy_, ", "));
    if (limit_) {
        // Both numbers go in as bindings, not text, and an offset can only appear after a limit
        // because it lives inside Limit.
        out.append(" LIMIT ").bind(limit_->count);
        if (limit_->offset) out.append(" OFFSET ").bind(*limit_->offset);
    }
    return out;
}

QueryFragment Select::count() const {
    // A constant query, so a select marked as returning no rows still yields one integer without
    // reading the table.
    if (none_) return QueryFragment("SELECT 0");
    // Wrapping the whole select as a subquery makes the count reflect LIMIT, OFFSET, GROUP BY and
    // DISTINCT: three groups count as 3, not as the number of rows grouped.
    return QueryFragment("SELECT count(*) FROM (").append(queryFragment()).append(")");
}

}  // namespace sql
