/*
 * Gives the same row reading without a cursor. decodeTableRow reads at the decoder's current
 * position through sql::decodeColumnValue, and selectTableRowByPrimaryKey returns the query for
 * the caller to run.
 */
#include "tessmoor/exchange/TableRows.h"

#include <stdexcept>

namespace tessmoor {
std::vector<sql::QueryBinding> decodeTableRow(sql::QueryDecoder& decoder,
                                              const sql::TableDescription& table) {
    std::vector<sql::QueryBinding> row;
    row.reserve(table.columns.size());
    for (const auto& column : table.columns)
        row.push_back(sql::decodeColumnValue(decoder, column.kind));
    return row;
}

sql::Select selectTableRowByPrimaryKey(const sql::TableDescription& table,
                                       const std::string& primaryKey) {
    // The check comes before any query is built, so a keyless table throws instead of yielding a
    // select.
    if (!table.primaryKey) {
        throw std::invalid_argument("table \"" + table.name + "\" has no primary key");
    }
    return sql::Select(table)
        .where(table.columnReference(*table.primaryKey).append(" = ").bind(primaryKey))
        .limit(1);
}

}  // namespace tessmoor
