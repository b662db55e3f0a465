/*
 * Turns query-builder bindings into SQLite values and compiles a fragment's SQL with them bound.
 * prepareQueryStatement calls databaseValue once per binding, in binding order, and collects every
 * result before handing the whole list to the statement's bind in one call.
 */
#include "tessmoor/database/QueryStatement.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "tessmoor/database/ValueErrors.h"

namespace tessmoor {
namespace {

// Stands in for a fragment that rendered to nothing: SQLite cannot compile empty text.
constexpr std::string_view kNoRowStatement =
    "SELECT 1 WHERE 0 -- the query builder rendered an empty statement";

}  // namespace

db::DatabaseValue databaseValue(const sql::QueryBinding& binding) {
    using Kind = sql::QueryBinding::Kind;
    const auto& value = binding.value();
    switch (binding.kind()) {
        case Kind::bytes:
            return db::DatabaseValue(std::get<sql::Bytes>(value));
        case Kind::boolean:
            // true is stored as 1 and false as 0.
            return db::DatabaseValue(std::int64_t{std::get<bool>(value) ? 1 : 0});
        case Kind::real:
            return db::DatabaseValue(std::get<double>(value));
        case Kind::date:
            return db::DatabaseValue(foundation::formatDateText(std::get<foundation::Date>(value)));
        case Kind::int64:
            return db::DatabaseValue(std::get<std::int64_t>(value));
        case Kind::text:
            return db::DatabaseValue(std::get<std::string>(value));
        case Kind::uint64: {
            const auto unsignedValue = std::get<std::uint64_t>(value);
            // A larger value would wrap negative under the cast: 9223372036854775808 throws, while
            // 9223372036854775807 passes unchanged.
            if (unsignedValue >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw Int64OverflowError(unsignedValue);
            }
            return db::DatabaseValue(static_cast<std::int64_t>(unsignedValue));
        }
        case Kind::uuid:
            return db::DatabaseValue(std::get<foundation::UUID>(value).lowercaseString());
        case Kind::invalid:
            std::get<sql::QueryBinding::Invalid>(value).throwError();
        // A null binding leaves the switch and falls through to the NULL value returned below.
        case Kind::null:
            break;
    }
    return db::DatabaseValue(nullptr);
}

db::Statement prepareQueryStatement(db::Database& db, const sql::QueryFragment& query) {
    // An empty fragment compiles kNoRowStatement instead, whose WHERE 0 yields no row.
    auto statement = db.makeStatement(query.isEmpty() ? kNoRowStatement : query.sql());
    const auto& bindings = query.bindings();
    std::vector<db::DatabaseValue> values;
    values.reserve(bindings.size());
    // A throwing conversion stops here, before bind, so the statement never receives part of its
    // values.
    for (const auto& binding : bindings) values.push_back(databaseValue(binding));
    // Checks the count against the placeholders and every bind's result.
    statement.bind(values);
    return statement;
}

}  // namespace tessmoor
