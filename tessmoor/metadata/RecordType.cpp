/*
 * Maps a record-type row (table name, schema text and table info stored as JSON text) to the
 * generic SQL record layer. RecordType and its Draft share one table description and the same
 * decoding and binding helpers, so the two stay alike column for column. A hash over the three
 * fields is supplied for std::hash.
 */
#include "tessmoor/metadata/RecordType.h"

#include <optional>
#include <utility>

#include "platform/sql/HashCombine.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace tessmoor {
namespace {

struct Fields {
    std::string tableName;
    std::string schema;
    TableInfoSet tableInfo;
};

Fields decodeFields(sql::QueryDecoder& decoder) {
    auto tableName = decoder.decodeText();
    auto schema = decoder.decodeText();
    const auto json = decoder.decodeText();
    std::optional<TableInfoSet> tableInfo;
    // A NULL column leaves tableInfo unset rather than parsing anything, and the unset value is
    // then handed to requireColumns along with the two text columns.
    if (json) tableInfo = decodeTableInfoSet(*json);
    sql::requireColumns(RecordType::tableDescription(), tableName, schema, tableInfo);
    // Moving out of the optionals avoids copying the decoded text and set.
    return {std::move(*tableName), std::move(*schema), std::move(*tableInfo)};
}

std::vector<sql::QueryBinding> fieldBindings(const std::string& tableName,
                                             const std::string& schema,
                                             const TableInfoSet& tableInfo) {
    // The set is written back as JSON text, the form decodeTableInfoSet reads.
    return {tableName, schema, tableInfoSetJSON(tableInfo)};
}

}  // namespace

const sql::TableDescription& RecordType::tableDescription() {
    using sql::ColumnKind;
    static const sql::TableDescription table{
        .name = std::string(kRecordTypesTableName),
        .columns = {{.name = "tableName", .kind = ColumnKind::text},
                    {.name = "schema", .kind = ColumnKind::text},
                    {.name = "tableInfo", .kind = ColumnKind::text}},
        .primaryKey = "tableName",
    };
    return table;
}

RecordType RecordType::decode(sql::QueryDecoder& decoder) {
    auto fields = decodeFields(decoder);
    return {std::move(fields.tableName), std::move(fields.schema), std::move(fields.tableInfo)};
}

std::vector<sql::QueryBinding> RecordType::bindings() const {
    return fieldBindings(tableName, schema, tableInfo);
}

// Copies every field, so a Draft made from a stored row binds the same three values.
RecordType::Draft RecordType::Draft::of(const RecordType& recordType) {
    return {recordType.tableName, recordType.schema, recordType.tableInfo};
}

const sql::TableDescription& RecordType::Draft::tableDescription() {
    return RecordType::tableDescription();
}

RecordType::Draft RecordType::Draft::decode(sql::QueryDecoder& decoder) {
    auto fields = decodeFields(decoder);
    return {std::move(fields.tableName), std::move(fields.schema), std::move(fields.tableInfo)};
}

std::vector<sql::QueryBinding> RecordType::Draft::bindings() const {
    return fieldBindings(tableName, schema, tableInfo);
}

static_assert(sql::TableRecord<RecordType>);
static_assert(sql::TableRecord<RecordType::Draft>);

}  // namespace tessmoor

std::size_t std::hash<tessmoor::RecordType>::operator()(
    const tessmoor::RecordType& recordType) const noexcept {
    const std::hash<std::string> text;
    // A sum does not depend on the order in which the set yields its elements.
    std::size_t columns = 0;
    // Unsigned std::size_t arithmetic wraps modulo 2^N on overflow, which the language defines, so
    // a large set cannot make the sum fail.
    for (const auto& info : recordType.tableInfo) columns += std::hash<tessmoor::TableInfo>{}(info);
    std::size_t seed = text(recordType.tableName);
    seed = sql::hashCombine(seed, text(recordType.schema));
    return sql::hashCombine(seed, columns);
}
