/*
 * Checks that a decoded row held a value in every required column of its table, raising an error
 * for the first one that did not.
 */
#include "platform/sql/TableRecord.h"

#include <stdexcept>
#include <string>

namespace sql {

void requireColumns(const TableDescription& table, std::span<const bool> present) {
    const auto& columns = table.columns;
    // A flag count that differs from the column count fails before any column is checked.
    if (present.size() != columns.size()) {
        throw std::logic_error("a row of \"" + table.name + "\" has " +
                               std::to_string(columns.size()) + " columns, not " +
                               std::to_string(present.size()));
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!present[i] && !columns[i].nullable) {
            // The number passed counts from the end: with three columns, the first gives 3 and the
            // last gives 1.
            throw MissingRequiredColumn(static_cast<int>(columns.size() - i));
        }
    }
}

}  // namespace sql
