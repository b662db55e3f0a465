#include "platform/sql/TableDescription.h"

#include <stdexcept>

#include "platform/sql/Quoting.h"

namespace sql {
namespace {

QueryFragment qualified(const QueryFragment& source, std::string_view columnName) {
    return QueryFragment(source).append(".").append(quoteIdentifier(columnName));
}

}  // namespace

const ColumnDescription* TableDescription::column(std::string_view columnName) const {
    for (const auto& c : columns) {
        if (c.name == columnName) return &c;
    }
    return nullptr;
}

QueryFragment TableDescription::source() const {
    QueryFragment out;
    if (schema) out.append(quoteIdentifier(*schema)).append(".");
    out.append(quoteIdentifier(name));
    return out;
}

const ColumnDescription& TableDescription::requireColumn(std::string_view columnName) const {
    if (const auto* found = column(columnName)) return *found;
    throw std::invalid_argument("table \"" + name + "\" has no column \"" +
                                std::string(columnName) + "\"");
}

QueryFragment TableDescription::columnReference(std::string_view columnName) const {
    requireColumn(columnName);
    return qualified(source(), columnName);
}

std::vector<QueryFragment> TableDescription::columnReferences() const {
    const QueryFragment from = source();
    std::vector<QueryFragment> references;
    references.reserve(columns.size());
    for (const auto& c : columns) references.push_back(qualified(from, c.name));
    return references;
}

}  // namespace sql
