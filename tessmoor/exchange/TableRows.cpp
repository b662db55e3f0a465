#include "tessmoor/exchange/TableRows.h"

#include <stdexcept>

namespace tessmoor {
namespace {

sql::QueryBinding readColumn(sql::QueryDecoder& decoder, sql::ColumnKind kind) {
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

std::vector<sql::QueryBinding> decodeTableRow(sql::QueryDecoder& decoder,
                                              const sql::TableDescription& table) {
    std::vector<sql::QueryBinding> row;
    row.reserve(table.columns.size());
    for (const auto& column : table.columns) row.push_back(readColumn(decoder, column.kind));
    return row;
}

sql::Select selectTableRowByPrimaryKey(const sql::TableDescription& table,
                                       const std::string& primaryKey) {
    if (!table.primaryKey) {
        throw std::invalid_argument("table \"" + table.name + "\" has no primary key");
    }
    return sql::Select(table)
        .where(table.columnReference(*table.primaryKey).append(" = ").bind(primaryKey))
        .limit(1);
}

}  // namespace tessmoor
