#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/Insert.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/Select.h"
#include "platform/sql/Statement.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/ValueErrors.h"

// The typed statements of the system, run on a connection lent by a read or write of the
// database access layer: each renders its statement (a sql::Select, Insert, Update, Delete or
// a sql::QueryFragment), runs it through a cursor made for the call and released before it
// returns, and throws what preparing, stepping or decoding throws. Fetches of whole result
// sets decode each row while stepping and return all rows or throw; nothing partial.
namespace tessmoor {

// Runs a statement for its effect: steps it once. Rows it would still give (RETURNING) are
// dropped with the cursor.
template <sql::Statement S>
void executeStatement(db::Database& db, const S& statement) {
    QueryVoidCursor(db, statement.queryFragment()).next();
}

// A cursor over the statement's rows, each read as a T; nothing stepped yet.
template <class T, sql::Statement S>
QueryValueCursor<T> openValueCursor(db::Database& db, const S& statement) {
    return QueryValueCursor<T>(db, statement.queryFragment());
}

// A cursor over the statement's rows, each read as one value per type of the pack.
template <class... Ts, sql::Statement S>
QueryPackCursor<Ts...> openPackCursor(db::Database& db, const S& statement) {
    return QueryPackCursor<Ts...>(db, statement.queryFragment());
}

// A cursor over the statement's rows, each read as a record R.
template <sql::TableRecord R, sql::Statement S>
QueryValueCursor<R> openTableCursor(db::Database& db, const S& statement) {
    return QueryValueCursor<R>(db, statement.queryFragment());
}

// Every row of the table, in the order SQLite gives them.
template <sql::TableRecord R>
QueryValueCursor<R> openTableCursor(db::Database& db) {
    return openTableCursor<R>(db, sql::Select(R::tableDescription()));
}

namespace detail {
template <class Cursor>
std::vector<typename Cursor::Element> collect(Cursor cursor) {
    std::vector<typename Cursor::Element> elements;
    cursor.forEach([&elements](typename Cursor::Element&& element) {
        elements.push_back(std::move(element));
    });
    return elements;
}
}  // namespace detail

// Every row read as a T, in row order.
template <class T, sql::Statement S>
std::vector<DecodedValue<T>> fetchAllValues(db::Database& db, const S& statement) {
    return detail::collect(openValueCursor<T>(db, statement));
}

// The first column of every row as text, none where it is NULL, in row order.
template <sql::Statement S>
std::vector<std::optional<std::string>> fetchAllOptionalTexts(db::Database& db,
                                                              const S& statement) {
    return fetchAllValues<std::optional<std::string>>(db, statement);
}

// Every row read as one value per type of the pack, in row order.
template <class... Ts, sql::Statement S>
std::vector<DecodedPack<Ts...>> fetchAllPacks(db::Database& db, const S& statement) {
    return detail::collect(openPackCursor<Ts...>(db, statement));
}

// Every row read as a record R, in row order.
template <sql::TableRecord R, sql::Statement S>
std::vector<R> fetchAllTableRows(db::Database& db, const S& statement) {
    return detail::collect(openTableCursor<R>(db, statement));
}

template <sql::TableRecord R>
std::vector<R> fetchAllTableRows(db::Database& db) {
    return fetchAllTableRows<R>(db, sql::Select(R::tableDescription()));
}

// The first row read as a T, or none when there is no row. The statement runs as it is.
template <class T, sql::Statement S>
std::optional<DecodedValue<T>> fetchOneValue(db::Database& db, const S& statement) {
    return openValueCursor<T>(db, statement).next();
}

// The first row read as one value per type of the pack, or none when there is no row.
template <class... Ts, sql::Statement S>
std::optional<DecodedPack<Ts...>> fetchOnePack(db::Database& db, const S& statement) {
    return openPackCursor<Ts...>(db, statement).next();
}

// The first row of the select read as a record R, or none. The select runs with a limit of 1;
// its offset, if any, is kept.
template <sql::TableRecord R>
std::optional<R> fetchOneTableRow(db::Database& db, sql::Select select) {
    select.limit(1);
    return openTableCursor<R>(db, select).next();
}

template <sql::TableRecord R>
std::optional<R> fetchOneTableRow(db::Database& db) {
    return fetchOneTableRow<R>(db, sql::Select(R::tableDescription()));
}

// How many rows the select gives, limit, offset, grouping and DISTINCT included.
inline std::int64_t fetchCount(db::Database& db, const sql::Select& select) {
    return fetchOneValue<std::int64_t>(db, select.count()).value_or(0);
}

template <sql::TableRecord R>
std::int64_t fetchCount(db::Database& db) {
    return fetchCount(db, sql::Select(R::tableDescription()));
}

// The row of R's table whose primary key is `primaryKey`. Throws NotFound when there is none,
// and std::invalid_argument when the table has no primary key.
template <sql::TableRecord R>
R findTableRow(db::Database& db, sql::QueryBinding primaryKey) {
    const auto& table = R::tableDescription();
    if (!table.primaryKey) {
        throw std::invalid_argument("table \"" + table.name + "\" has no primary key");
    }
    auto select = sql::Select(table).where(
        table.columnReference(*table.primaryKey).append(" = ").bind(std::move(primaryKey)));
    auto row = fetchOneTableRow<R>(db, std::move(select));
    if (!row) throw NotFound();
    return std::move(*row);
}

// Inserts each record with an INSERT of its own, in the order given; the first error stops
// the run (earlier inserts stand unless the caller's transaction is rolled back).
template <sql::TableRecord... Rs>
void seedRecords(db::Database& db, const Rs&... records) {
    (executeStatement(db, sql::Insert(Rs::tableDescription()).record(records)), ...);
}

}  // namespace tessmoor
