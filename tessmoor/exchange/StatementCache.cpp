/*
 * Implements the cache's lookup and binding. statementOf prepares each SQL text once and keeps it
 * in statements_; prepared finds a fragment's statement by its text and binds the fragment's
 * values; preparedRendering checks a shape's values against its first rendering before handing the
 * statement on to the shape table. execute steps a bound statement to its end and resets it on
 * exit, even when stepping throws.
 */
#include "tessmoor/exchange/StatementCache.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/db/DatabaseValue.h"
#include "tessmoor/database/QueryStatement.h"

namespace tessmoor {

// Every binding is converted before the statement is touched, so a conversion that throws binds
// nothing.
void StatementCache::bind(db::Statement& statement, std::span<const sql::QueryBinding> values) {
    std::vector<db::DatabaseValue> converted;
    converted.reserve(values.size());
    for (const auto& binding : values) converted.push_back(databaseValue(binding));
    statement.bind(converted);
}

db::Statement& StatementCache::statementOf(const std::string& sql) {
    auto statement = statements_.find(sql);
    // makeStatement runs only at the first use of a text. A throw while preparing inserts no
    // entry, so the next call with that text prepares again.
    if (statement == statements_.end())
        statement = statements_.emplace(sql, db_.makeStatement(sql)).first;
    return statement->second;
}

db::Statement& StatementCache::prepared(const sql::QueryFragment& query) {
    db::Statement& statement = statementOf(query.sql());
    bind(statement, query.bindings());
    return statement;
}

db::Statement& StatementCache::preparedRendering(const sql::QueryFragment& rendered,
                                                 std::span<const sql::QueryBinding> values) {
    // Checked once per shape: a caller whose values drift from its rendering would write
    // each value into another column.
    if (!std::ranges::equal(rendered.bindings(), values))
        throw std::logic_error("the values of a kept statement differ from its rendering: " +
                               rendered.sql());
    return statementOf(rendered.sql());
}

void StatementCache::execute(const sql::QueryFragment& query) {
    if (query.isEmpty()) return;
    db::Statement& statement = prepared(query);
    const ResetOnExit reset{statement};
    // Any rows are discarded: stepping until false is what runs the whole statement.
    while (statement.step()) {
    }
}

}  // namespace tessmoor
