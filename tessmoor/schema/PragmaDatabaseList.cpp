#include "tessmoor/schema/PragmaDatabaseList.h"

#include "platform/sql/TableRecord.h"

namespace tessmoor {

const sql::TableDescription& PragmaDatabaseList::tableDescription() {
    using sql::ColumnKind;
    // This function takes no table argument, so its source text and alias are fixed. The static is
    // built once and shared by every caller.
    static const sql::TableDescription table{
        .name = "pragmaDatabaseLists",
        .columns = {{.name = "seq", .kind = ColumnKind::int64},
                    {.name = "name", .kind = ColumnKind::text},
                    {.name = "file", .kind = ColumnKind::text}},
        .alias = "databases",
        .fromText = "pragma_database_list()",
    };
    return table;
}

PragmaDatabaseList PragmaDatabaseList::decode(sql::QueryDecoder& decoder) {
    auto sequence = decoder.decodeInt64();
    auto name = decoder.decodeText();
    auto file = decoder.decodeText();
    // The three values are checked only after all have been read, and any NULL is reported by the
    // description's column names.
    sql::requireColumns(tableDescription(), sequence, name, file);
    return {*sequence, std::move(*name), std::move(*file)};
}

std::vector<sql::QueryBinding> PragmaDatabaseList::bindings() const {
    return {sequence, name, file};
}

// Fails the build if the struct stops meeting the TableRecord requirements.
static_assert(sql::TableRecord<PragmaDatabaseList>);

}  // namespace tessmoor
