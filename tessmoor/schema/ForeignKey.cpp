#include "tessmoor/schema/ForeignKey.h"

#include "platform/sql/TableRecord.h"
#include "tessmoor/schema/PragmaForeignKeyList.h"
#include "tessmoor/schema/PragmaTableInfo.h"

namespace tessmoor {

sql::QueryFragment ForeignKey::Selection::queryFragment() const {
    // The array's order becomes the order of the result columns, and decode reads them by
    // position, so reorder both together.
    const sql::QueryFragment expressions[] = {table, from, to, onUpdate, onDelete, isNotNull};
    return sql::QueryFragment::joined(expressions, ", ");
}

sql::Select ForeignKey::select(const sql::TableDescription& table) {
    // Both reads are over the same table, so their aliases differ only by suffix
    // ("<name>ForeignKeys", "<name>TableInfo") and the join can refer to columns of each.
    const auto keys = PragmaForeignKeyList::tableDescription(table);
    const auto columns = PragmaTableInfo::tableDescription(table);
    const Selection selection{
        .table = keys.columnReference("table"),
        .from = keys.columnReference("from"),
        .to = keys.columnReference("to"),
        .onUpdate = keys.columnReference("on_update"),
        .onDelete = keys.columnReference("on_delete"),
        .isNotNull = columns.columnReference("notnull"),
    };
    sql::Select select(keys);
    // The rows are matched on the child column's name, so each key pair picks up the notnull flag
    // of exactly the column it starts from.
    select.join(columns,
                keys.columnReference("from").append(" = ").append(columns.columnReference("name")));
    select.column(selection.queryFragment());
    return select;
}

const sql::TableDescription& ForeignKey::tableDescription() {
    using sql::ColumnKind;
    static const sql::TableDescription table{
        .name = "foreignKeys",
        .columns = {{.name = "table", .kind = ColumnKind::text},
                    {.name = "from", .kind = ColumnKind::text},
                    {.name = "to", .kind = ColumnKind::text},
                    {.name = "onUpdate", .kind = ColumnKind::text},
                    {.name = "onDelete", .kind = ColumnKind::text},
                    {.name = "isNotNull", .kind = ColumnKind::boolean}},
    };
    return table;
}

ForeignKey ForeignKey::decode(sql::QueryDecoder& decoder) {
    auto table = decoder.decodeText();
    auto from = decoder.decodeText();
    auto to = decoder.decodeText();
    auto onUpdate = decodeForeignKeyAction(decoder);
    auto onDelete = decodeForeignKeyAction(decoder);
    auto isNotNull = decoder.decodeBool();
    // The check runs only after all six reads, so an action text that names no action throws while
    // decoding, before any NULL column is reported.
    sql::requireColumns(tableDescription(), table, from, to, onUpdate, onDelete, isNotNull);
    return {std::move(*table), std::move(*from), std::move(*to), *onUpdate, *onDelete, *isNotNull};
}

std::vector<sql::QueryBinding> ForeignKey::bindings() const {
    return {table, from, to, rawValue(onUpdate), rawValue(onDelete), isNotNull};
}

}  // namespace tessmoor
