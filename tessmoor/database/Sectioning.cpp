/*
 * Hashes a sectioning, makes the closure that sections by one table column, and renders a select
 * with its section-name column and section ordering added.
 */
#include "tessmoor/database/Sectioning.h"

#include "platform/sql/HashCombine.h"

namespace tessmoor {

std::size_t Sectioning::hash() const {
    return sql::hashCombine(select.hash(), order.hash());
}

SectionClosure columnSectioning(std::string column) {
    return [column = std::move(column)](const sql::TableDescription& table) {
        return SectionBuilder::buildExpression(table.columnReference(column));
    };
}

sql::QueryFragment sectionedStatement(const sql::Select& select, const Sectioning& sectioning) {
    const auto& table = select.table();
    // With no chosen columns, every table column is listed first, so the section name comes after
    // them as the last column.
    if (select.selectedColumns().empty()) {
        sql::Select rows(table);
        for (auto& column : table.columnReferences()) rows.column(std::move(column));
        rows.column(sectioning.select).orderBy(sectioning.order);
        return rows.merged(select).queryFragment();
    }
    // The ordering is merged first, so the section's term precedes the select's own terms.
    sql::Select ordering(table);
    ordering.orderBy(sectioning.order);
    sql::Select sectionName(table);
    sectionName.column(sectioning.select);
    return ordering.merged(select).merged(sectionName).queryFragment();
}

}  // namespace tessmoor
