/*
 * Maps SQLite's schema table onto SQLiteSchema values. The object type column is stored as its raw
 * text, using one shared table of four cases for both directions. tableDescription lists the four
 * columns, and decode and bindings both follow that same column order. fetchAllSchemaObjects runs
 * a select against that description.
 */
#include "tessmoor/schema/SQLiteSchema.h"

#include "platform/sql/RawTextCases.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/StatementOperations.h"

namespace tessmoor {
namespace {

using ObjectType = SQLiteSchema::ObjectType;

// The same table of cases drives rawValue, schemaObjectType and decode, so the text stored in the
// type column and the enum cases always stay paired.
constexpr sql::RawTextCases<ObjectType, 4> kObjectTypes{"ObjectType",
                                                        {{
                                                            {ObjectType::table, "table"},
                                                            {ObjectType::index, "index"},
                                                            {ObjectType::view, "view"},
                                                            {ObjectType::trigger, "trigger"},
                                                        }}};

}  // namespace

std::string_view rawValue(ObjectType type) {
    return kObjectTypes.rawValue(type);
}

// Text that matches none of the four cases gives no value.
std::optional<ObjectType> schemaObjectType(std::string_view rawValue) {
    return kObjectTypes.value(rawValue);
}

const sql::TableDescription& SQLiteSchema::tableDescription() {
    using sql::ColumnKind;
    // SQLite takes "sqlite_schema" for the schema table in FROM but does not resolve a
    // column qualified by that name (only by "sqlite_master"); an alias of the same name
    // makes the qualified references work.
    static const sql::TableDescription table{
        .name = "sqlite_schema",
        .columns = {{.name = "type", .kind = ColumnKind::text},
                    {.name = "name", .kind = ColumnKind::text},
                    {.name = "tbl_name", .kind = ColumnKind::text},
                    {.name = "sql", .kind = ColumnKind::text, .nullable = true}},
        .alias = "sqlite_schema",
    };
    // The function-local static is built once, on first use, and the same object is returned on
    // every call.
    return table;
}

SQLiteSchema SQLiteSchema::decode(sql::QueryDecoder& decoder) {
    // The columns are read in the described order: type, name, tbl_name, sql. Only sql is
    // nullable, because SQLite stores no statement for its automatic indexes.
    auto type = kObjectTypes.decode(decoder);
    auto name = decoder.decodeText();
    auto tableName = decoder.decodeText();
    auto statement = decoder.decodeText();
    // The three non-nullable values are dereferenced only after requireColumns has been given them
    // along with the description. The statement stays optional.
    sql::requireColumns(tableDescription(), type, name, tableName, statement);
    return {*type, std::move(*name), std::move(*tableName), std::move(statement)};
}

std::vector<sql::QueryBinding> SQLiteSchema::bindings() const {
    // The bindings follow the column order of tableDescription, with the type bound as its raw
    // text.
    return {rawValue(type), name, tableName, sql};
}

std::vector<SQLiteSchema> fetchAllSchemaObjects(db::Database& db, const sql::Select& select) {
    return fetchAllTableRows<SQLiteSchema>(db, select);
}

}  // namespace tessmoor
