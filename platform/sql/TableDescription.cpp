/*
 * Renders a table description's names as SQL and reads column values by kind. source names the
 * table for writes, fromItem for FROM and JOIN, qualifier prefixes column references, and all
 * three prepend the quoted schema through inSchema.
 */
#include "platform/sql/TableDescription.h"

#include <stdexcept>

#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Quoting.h"

namespace sql {

QueryBinding decodeColumnValue(QueryDecoder& decoder, ColumnKind kind) {
    // One decoder call per kind; a value outside the listed enumerators falls through to a
    // default-constructed binding.
    switch (kind) {
        case ColumnKind::boolean:
            return decoder.decodeBool();
        case ColumnKind::int64:
            return decoder.decodeInt64();
        case ColumnKind::uint64:
            return decoder.decodeUInt64();
        case ColumnKind::real:
            return decoder.decodeDouble();
        case ColumnKind::text:
            return decoder.decodeText();
        case ColumnKind::date:
            return decoder.decodeDate();
        case ColumnKind::uuid:
            return decoder.decodeUUID();
        case ColumnKind::bytes:
            return decoder.decodeBytes();
    }
    return {};
}

namespace {

QueryFragment qualified(const QueryFragment& qualifier, std::string_view columnName) {
    return QueryFragment(qualifier).append(".").append(quoteIdentifier(columnName));
}

// `sqlText` is appended as given, so callers pass it already quoted; FROM text goes in unquoted.
QueryFragment inSchema(const std::optional<std::string>& schema, std::string_view sqlText) {
    QueryFragment out;
    if (schema) out.append(quoteIdentifier(*schema)).append(".");
    out.append(sqlText);
    return out;
}

}  // namespace

const ColumnDescription* TableDescription::column(std::string_view columnName) const {
    // Linear search for the first exact, case-sensitive match.
    for (const auto& c : columns) {
        if (c.name == columnName) return &c;
    }
    return nullptr;
}

QueryFragment TableDescription::source() const {
    return inSchema(schema, quoteIdentifier(name));
}

QueryFragment TableDescription::fromItem() const {
    QueryFragment out = fromText ? inSchema(schema, *fromText) : source();
    if (alias) out.append(" AS ").append(quoteIdentifier(*alias));
    return out;
}

QueryFragment TableDescription::qualifier() const {
    // With an alias the schema still prefixes it, and the table's name is not used.
    return alias ? inSchema(schema, quoteIdentifier(*alias)) : source();
}

const ColumnDescription& TableDescription::requireColumn(std::string_view columnName) const {
    if (const auto* found = column(columnName)) return *found;
    throw std::invalid_argument("table \"" + name + "\" has no column \"" +
                                std::string(columnName) + "\"");
}

QueryFragment TableDescription::columnReference(std::string_view columnName) const {
    // Called only for its throw on an unknown column; the result is unused.
    requireColumn(columnName);
    return qualified(qualifier(), columnName);
}

std::vector<QueryFragment> TableDescription::columnReferences() const {
    // The qualifier is built once and copied into every reference.
    const QueryFragment prefix = qualifier();
    std::vector<QueryFragment> references;
    references.reserve(columns.size());
    for (const auto& c : columns) references.push_back(qualified(prefix, c.name));
    return references;
}

}  // namespace sql
