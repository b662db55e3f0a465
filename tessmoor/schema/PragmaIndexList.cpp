#include "tessmoor/schema/PragmaIndexList.h"

#include "platform/sql/TableRecord.h"
#include "tessmoor/schema/PragmaFunctionTable.h"

namespace tessmoor {
namespace {

using sql::ColumnKind;

const PragmaFunctionTable& indexListFunction() {
    // No column is marked nullable and no primary key is set, so every one of the five must be
    // non-NULL to decode.
    static const PragmaFunctionTable function{
        .record = {.name = "pragmaIndexLists",
                   .columns = {{.name = "seq", .kind = ColumnKind::int64},
                               {.name = "name", .kind = ColumnKind::text},
                               {.name = "unique", .kind = ColumnKind::boolean},
                               {.name = "origin", .kind = ColumnKind::text},
                               {.name = "partial", .kind = ColumnKind::boolean}}},
        .function = "pragma_index_list",
        .aliasSuffix = "Indices",
    };
    return function;
}

}  // namespace

sql::TableDescription PragmaIndexList::tableDescription(const sql::TableDescription& table) {
    // No schema is passed, so the read is not qualified by the table's schema even when the table
    // has one.
    return indexListFunction().over(table);
}

PragmaIndexList PragmaIndexList::decode(sql::QueryDecoder& decoder) {
    auto sequence = decoder.decodeInt64();
    auto name = decoder.decodeText();
    auto isUnique = decoder.decodeBool();
    auto origin = decoder.decodeText();
    auto isPartial = decoder.decodeBool();
    // This runs after all five reads, so the first NULL column is reported only once the whole row
    // has been read.
    sql::requireColumns(indexListFunction().record, sequence, name, isUnique, origin, isPartial);
    return {*sequence, std::move(*name), *isUnique, std::move(*origin), *isPartial};
}

std::vector<sql::QueryBinding> PragmaIndexList::bindings() const {
    return {sequence, name, isUnique, origin, isPartial};
}

}  // namespace tessmoor
