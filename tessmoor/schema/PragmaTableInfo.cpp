#include "tessmoor/schema/PragmaTableInfo.h"

#include "platform/sql/TableRecord.h"
#include "tessmoor/schema/PragmaFunctionTable.h"

namespace tessmoor {
namespace {

using sql::ColumnKind;

const PragmaFunctionTable& tableInfoFunction() {
    static const PragmaFunctionTable function{
        .record = {.name = "pragmaTableInfos",
                   .columns = {{.name = "cid", .kind = ColumnKind::int64},
                               {.name = "name", .kind = ColumnKind::text},
                               {.name = "type", .kind = ColumnKind::text},
                               {.name = "notnull", .kind = ColumnKind::boolean},
                               {.name = "dflt_value", .kind = ColumnKind::text, .nullable = true},
                               {.name = "pk", .kind = ColumnKind::boolean}}},
        .function = "pragma_table_info",
        .aliasSuffix = "TableInfo",
    };
    return function;
}

}  // namespace

sql::TableDescription PragmaTableInfo::tableDescription(const sql::TableDescription& table) {
    // The table's schema is passed on, so a table in another schema is read there. The alias is
    // still built from the name alone.
    return tableInfoFunction().over(table, table.schema);
}

PragmaTableInfo PragmaTableInfo::decode(sql::QueryDecoder& decoder) {
    auto columnID = decoder.decodeInt64();
    auto name = decoder.decodeText();
    auto type = decoder.decodeText();
    auto isNotNull = decoder.decodeBool();
    auto defaultValue = decoder.decodeText();
    auto isPrimaryKey = decoder.decodeBool();
    sql::requireColumns(tableInfoFunction().record, columnID, name, type, isNotNull, defaultValue,
                        isPrimaryKey);
    // defaultValue is moved as a whole optional, not dereferenced like the others, so a NULL
    // default stays none.
    return {*columnID,  std::move(*name),        std::move(*type),
            *isNotNull, std::move(defaultValue), *isPrimaryKey};
}

std::vector<sql::QueryBinding> PragmaTableInfo::bindings() const {
    return {columnID, name, type, isNotNull, defaultValue, isPrimaryKey};
}

}  // namespace tessmoor
