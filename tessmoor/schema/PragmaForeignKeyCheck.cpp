#include "tessmoor/schema/PragmaForeignKeyCheck.h"

#include "platform/sql/TableRecord.h"
#include "tessmoor/database/StatementOperations.h"

namespace tessmoor {

const sql::TableDescription& PragmaForeignKeyCheck::tableDescription() {
    using sql::ColumnKind;
    static const sql::TableDescription table{
        .name = "pragmaForeignKeyChecks",
        .columns = {{.name = "table", .kind = ColumnKind::text},
                    {.name = "rowid", .kind = ColumnKind::int64},
                    {.name = "parent", .kind = ColumnKind::text},
                    {.name = "fkid", .kind = ColumnKind::int64}},
        .alias = "foreignKeyChecks",
        .fromText = "pragma_foreign_key_check()",
    };
    return table;
}

PragmaForeignKeyCheck PragmaForeignKeyCheck::decode(sql::QueryDecoder& decoder) {
    auto table = decoder.decodeText();
    auto rowid = decoder.decodeInt64();
    auto parent = decoder.decodeText();
    auto index = decoder.decodeInt64();
    // This runs after all four reads, so a NULL rowid is reported by the name "rowid".
    sql::requireColumns(tableDescription(), table, rowid, parent, index);
    return {std::move(*table), *rowid, std::move(*parent), *index};
}

std::vector<sql::QueryBinding> PragmaForeignKeyCheck::bindings() const {
    return {table, rowid, parent, index};
}

std::vector<PragmaForeignKeyCheck> fetchAllForeignKeyChecks(db::Database& db,
                                                            const sql::Select& select) {
    // Decoding is by position, so the select must keep these four columns in their declared order.
    return fetchAllTableRows<PragmaForeignKeyCheck>(db, select);
}

}  // namespace tessmoor
