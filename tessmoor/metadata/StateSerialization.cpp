/*
 * Maps the saved sync-engine state of each database scope to and from its table, where "scope" is
 * the primary key, so one row per scope. The scope is bound as its integer raw value and the state
 * as its JSON text, and the same helpers read both back for the full row and the draft, so the two
 * forms agree on the coding. Draft::upsert writes a state and replaces only "data" when the scope
 * already has a row. selectStateSerialization and nextStateSerialization read the stored state of
 * a single scope back.
 */
#include "tessmoor/metadata/StateSerialization.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/sql/Assignment.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace tessmoor {
namespace {

// The cast gives the scope's integer raw value; decodeScope applies the reverse cast, so a scope
// round-trips through the column unchanged.
sql::QueryBinding scopeBinding(ck::DatabaseScope scope) {
    return static_cast<std::int64_t>(scope);
}

// A NULL column yields none; any non-NULL integer is cast to a scope with no range check.
std::optional<ck::DatabaseScope> decodeScope(sql::QueryDecoder& decoder) {
    const auto raw = decoder.decodeInt64();
    if (!raw) return std::nullopt;
    return static_cast<ck::DatabaseScope>(*raw);
}

// A NULL column yields none. Text that is not JSON throws from fromJSONText right here, before any
// caller checks the other column for NULL.
std::optional<ck::SyncEngineStateSerialization> decodeData(sql::QueryDecoder& decoder) {
    const auto text = decoder.decodeText();
    if (!text) return std::nullopt;
    return ck::SyncEngineStateSerialization::fromJSONText(*text);
}

}  // namespace

const sql::TableDescription& StateSerialization::tableDescription() {
    using sql::ColumnKind;
    static const sql::TableDescription table{
        .name = std::string(kStateSerializationTableName),
        .columns = {{.name = "scope", .kind = ColumnKind::int64},
                    {.name = "data", .kind = ColumnKind::text}},
        .primaryKey = "scope",
    };
    return table;
}

// Both columns are read before requireColumns looks at either, so the decoder always moves past
// both. A "data" text that is not JSON therefore throws before a NULL scope is reported.
StateSerialization StateSerialization::decode(sql::QueryDecoder& decoder) {
    auto scope = decodeScope(decoder);
    auto data = decodeData(decoder);
    sql::requireColumns(tableDescription(), scope, data);
    return {*scope, std::move(*data)};
}

std::vector<sql::QueryBinding> StateSerialization::bindings() const {
    return {scopeBinding(scope), data.jsonText()};
}

const sql::TableDescription& StateSerialization::Draft::tableDescription() {
    return StateSerialization::tableDescription();
}

StateSerialization::Draft StateSerialization::Draft::decode(sql::QueryDecoder& decoder) {
    auto scope = decodeScope(decoder);
    auto data = decodeData(decoder);
    // The scope may be absent from a draft; the data may not.
    if (!data) throw sql::MissingRequiredColumn();
    return {scope, std::move(*data)};
}

std::vector<sql::QueryBinding> StateSerialization::Draft::bindings() const {
    return {scope ? scopeBinding(*scope) : sql::QueryBinding(), data.jsonText()};
}

// Only "data" is listed, so on a conflict the existing row keeps its scope and takes the draft's
// data. For example, a draft for scope 2 either inserts a new row, or overwrites the data of the
// row already stored for scope 2.
sql::Insert StateSerialization::Draft::upsert() const {
    const std::string replaced[] = {"data"};
    sql::Insert insert(tableDescription());
    insert.record(*this).onConflictDoUpdate({"scope"}, sql::excludedAssignments(replaced));
    return insert;
}

// A NULL column becomes requireValue's error instead of an empty optional.
ck::SyncEngineStateSerialization columns::StateSerializationData::decode(
    sql::QueryDecoder& decoder) {
    return sql::requireValue(decodeData(decoder));
}

// The scope is bound as a parameter through scopeBinding, the same integer form that the upsert
// writes, so the comparison finds the row.
sql::Select selectStateSerialization(ck::DatabaseScope scope) {
    const auto& table = StateSerialization::tableDescription();
    sql::Select select(table);
    select.column(table.columnReference("data"))
        .where(table.columnReference("scope").append(" = ").bind(scopeBinding(scope)));
    return select;
}

std::optional<ck::SyncEngineStateSerialization> nextStateSerialization(db::Database& db,
                                                                       ck::DatabaseScope scope) {
    return fetchOneValue<columns::StateSerializationData>(db, selectStateSerialization(scope));
}

// Compile-time checks that both forms meet sql::TableRecord's requirements.
static_assert(sql::TableRecord<StateSerialization>);
static_assert(sql::TableRecord<StateSerialization::Draft>);

}  // namespace tessmoor
