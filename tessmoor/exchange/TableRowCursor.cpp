/*
 * Reads rows of a table known only by its description through the typed query cursor. decodeRow
 * walks the description's columns in order and reads each one with the decoder call that matches
 * its kind. fetchTableRowByPrimaryKey builds a one-row select on the key column and takes the
 * cursor's first row.
 */
#include "tessmoor/exchange/TableRowCursor.h"

#include <stdexcept>

#include "platform/sql/Select.h"

namespace tessmoor {
namespace {

// Every enumerator has its own case. A kind value outside them falls through the switch and yields
// a default-constructed binding.
sql::QueryBinding readColumn(SQLiteQueryDecoder& decoder, sql::ColumnKind kind) {
    switch (kind) {
        case sql::ColumnKind::boolean:
            return decoder.decodeBool();
        case sql::ColumnKind::int64:
            return decoder.decodeInt64();
        case sql::ColumnKind::uint64:
            return decoder.decodeUInt64();
        case sql::ColumnKind::real:
            return decoder.decodeDouble();
        case sql::ColumnKind::text:
            return decoder.decodeText();
        case sql::ColumnKind::date:
            return decoder.decodeDate();
        case sql::ColumnKind::uuid:
            return decoder.decodeUUID();
        case sql::ColumnKind::bytes:
            return decoder.decodeBytes();
    }
    return {};
}

}  // namespace

TableRowCursor::TableRowCursor(db::Database& db, const sql::QueryFragment& query,
                               const sql::TableDescription& table)
    : TypedQueryCursor<TableRowCursor, std::vector<sql::QueryBinding>>(db, query), table_(&table) {}

std::vector<sql::QueryBinding> TableRowCursor::decodeRow() {
    return decodeRowWith([this](SQLiteQueryDecoder& decoder) {
        std::vector<sql::QueryBinding> row;
        row.reserve(table_->columns.size());
        // Each read moves the decoder to the next column, so the description's column order must
        // match the order of the selected columns.
        for (const auto& column : table_->columns) row.push_back(readColumn(decoder, column.kind));
        return row;
    });
}

std::optional<std::vector<sql::QueryBinding>> fetchTableRowByPrimaryKey(
    db::Database& db, const sql::TableDescription& table, const std::string& primaryKey) {
    if (!table.primaryKey) {
        throw std::invalid_argument("table \"" + table.name + "\" has no primary key");
    }
    // The key is bound as a value rather than spliced into the SQL text. limit(1) returns at most
    // one row, even when the column holds duplicates.
    auto select =
        sql::Select(table)
            .where(table.columnReference(*table.primaryKey).append(" = ").bind(primaryKey))
            .limit(1);
    // The cursor is a temporary: next() gives its first row or none, and nothing is read after
    // that.
    return TableRowCursor(db, select.queryFragment(), table).next();
}

}  // namespace tessmoor
