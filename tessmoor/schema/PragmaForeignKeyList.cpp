#include "tessmoor/schema/PragmaForeignKeyList.h"

#include "platform/sql/TableRecord.h"
#include "tessmoor/schema/PragmaFunctionTable.h"

namespace tessmoor {
namespace {

using sql::ColumnKind;

// A function-local static, built on first use. The reference it returns stays valid for the rest
// of the program.
const PragmaFunctionTable& foreignKeyListFunction() {
    static const PragmaFunctionTable function{
        .record = {.name = "pragmaForeignKeyLists",
                   .columns = {{.name = "id", .kind = ColumnKind::int64},
                               {.name = "seq", .kind = ColumnKind::int64},
                               {.name = "table", .kind = ColumnKind::text},
                               {.name = "from", .kind = ColumnKind::text},
                               {.name = "to", .kind = ColumnKind::text},
                               {.name = "on_update", .kind = ColumnKind::text},
                               {.name = "on_delete", .kind = ColumnKind::text},
                               {.name = "match", .kind = ColumnKind::text}},
                   .primaryKey = "id"},
        .function = "pragma_foreign_key_list",
        .aliasSuffix = "ForeignKeys",
    };
    return function;
}

}  // namespace

sql::TableDescription PragmaForeignKeyList::tableDescription(const sql::TableDescription& table) {
    return foreignKeyListFunction().over(table);
}

PragmaForeignKeyList PragmaForeignKeyList::decode(sql::QueryDecoder& decoder) {
    auto id = decoder.decodeInt64();
    auto sequence = decoder.decodeInt64();
    auto table = decoder.decodeText();
    auto from = decoder.decodeText();
    auto to = decoder.decodeText();
    auto onUpdate = decodeForeignKeyAction(decoder);
    auto onDelete = decodeForeignKeyAction(decoder);
    auto match = decoder.decodeText();
    // The check runs after all eight reads, so a bad action text throws before any NULL is
    // reported. A NULL "to" is reported here by name.
    sql::requireColumns(foreignKeyListFunction().record, id, sequence, table, from, to, onUpdate,
                        onDelete, match);
    return {*id,       *sequence, std::move(*table), std::move(*from), std::move(*to),
            *onUpdate, *onDelete, std::move(*match)};
}

std::vector<sql::QueryBinding> PragmaForeignKeyList::bindings() const {
    return {id, sequence, table, from, to, rawValue(onUpdate), rawValue(onDelete), match};
}

}  // namespace tessmoor
