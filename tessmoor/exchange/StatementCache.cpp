#include "tessmoor/exchange/StatementCache.h"

#include <vector>

#include "platform/db/DatabaseValue.h"
#include "tessmoor/database/QueryStatement.h"

namespace tessmoor {

db::Statement& StatementCache::prepared(const sql::QueryFragment& query) {
    std::vector<db::DatabaseValue> values;
    values.reserve(query.bindings().size());
    for (const auto& binding : query.bindings()) values.push_back(databaseValue(binding));
    auto statement = statements_.find(query.sql());
    if (statement == statements_.end())
        statement = statements_.emplace(query.sql(), db_.makeStatement(query.sql())).first;
    statement->second.bind(values);
    return statement->second;
}

void StatementCache::execute(const sql::QueryFragment& query) {
    if (query.isEmpty()) return;
    db::Statement& statement = prepared(query);
    const ResetOnExit reset{statement};
    while (statement.step()) {
    }
}

}  // namespace tessmoor
