/*
 * Builds SQL conditions on the three record-ID columns from bound values. recordIDEquals combines
 * three equality tests, and recordIDIn compares the column tuple against the row values that
 * recordIDRowValue produces; both rely on the table description resolving each column reference.
 */
#include "tessmoor/metadata/RecordIDFilters.h"

#include <vector>

namespace tessmoor {
namespace {

// "(left) = (right)", the form of every comparison the filters write.
sql::QueryFragment equals(const sql::QueryFragment& column, const std::string& value) {
    return sql::QueryFragment("(").append(column).append(") = (").bind(value).append(")");
}

sql::QueryFragment parenthesizedAnd(const sql::QueryFragment& left,
                                    const sql::QueryFragment& right) {
    // Each side is parenthesized so that operators inside a fragment cannot bind across the AND.
    return sql::QueryFragment("(").append(left).append(") AND (").append(right).append(")");
}

}  // namespace

sql::QueryFragment recordIDRowValue(const ck::RecordID& recordID) {
    return sql::QueryFragment("(")
        .bind(recordID.recordName())
        .append(", ")
        .bind(recordID.zoneID().zoneName())
        .append(", ")
        .bind(recordID.zoneID().ownerName())
        .append(")");
}

sql::QueryFragment recordIDEquals(const sql::TableDescription& table,
                                  const ck::RecordID& recordID) {
    const auto recordName = equals(table.columnReference("recordName"), recordID.recordName());
    const auto zoneName = equals(table.columnReference("zoneName"), recordID.zoneID().zoneName());
    const auto ownerName =
        equals(table.columnReference("ownerName"), recordID.zoneID().ownerName());
    return parenthesizedAnd(parenthesizedAnd(recordName, zoneName), ownerName);
}

sql::QueryFragment recordIDIn(const sql::TableDescription& table,
                              std::span<const ck::RecordID> recordIDs) {
    // The column order matches the order in which recordIDRowValue binds its values, which is what
    // makes the tuple comparison line up.
    const sql::QueryFragment columns[] = {table.columnReference("recordName"),
                                          table.columnReference("zoneName"),
                                          table.columnReference("ownerName")};
    std::vector<sql::QueryFragment> rows;
    rows.reserve(recordIDs.size());
    // Every record ID adds three bound parameters, so two IDs give six; duplicate IDs are kept as
    // repeated row values.
    for (const auto& recordID : recordIDs) rows.push_back(recordIDRowValue(recordID));
    return sql::QueryFragment("(")
        .append(sql::QueryFragment::joined(columns, ", "))
        .append(") IN (")
        .append(sql::QueryFragment::joined(rows, ", "))
        .append(")");
}

}  // namespace tessmoor
