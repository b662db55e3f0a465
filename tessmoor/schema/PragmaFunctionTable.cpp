#include "tessmoor/schema/PragmaFunctionTable.h"

#include "platform/sql/Quoting.h"

namespace tessmoor {

sql::TableDescription PragmaFunctionTable::over(const sql::TableDescription& base,
                                                std::optional<std::string> schema) const {
    sql::TableDescription table = record;
    table.schema = std::move(schema);
    table.alias = base.name + std::string(aliasSuffix);
    table.fromText = std::string(function) + "(" + sql::quoteLiteral(base.name) + ")";
    return table;
}

}  // namespace tessmoor
