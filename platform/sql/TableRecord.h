#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"

namespace sql {

// A row type of a table:
// - `static const TableDescription& tableDescription()`: the table, its columns in
//   declaration order;
// - `static R decode(QueryDecoder&)`: reads one value per column in that order, all of them
//   before it checks any (requireColumns), so a row with several NULL required columns is
//   reported by the first;
// - `std::vector<QueryBinding> bindings() const`: one binding per column in that order,
//   generated columns included (writers leave those out).
template <class R>
concept TableRecord = requires(const R& record, QueryDecoder& decoder) {
    { R::tableDescription() } -> std::same_as<const TableDescription&>;
    { R::decode(decoder) } -> std::same_as<R>;
    { record.bindings() } -> std::same_as<std::vector<QueryBinding>>;
};

// For a record that has just read all the columns of `table`: `present` says, per column in
// declaration order, whether it held a value. Throws MissingRequiredColumn naming the first
// column that is not nullable and held NULL. Throws std::logic_error when `present` does not
// have one flag per column.
void requireColumns(const TableDescription& table, std::span<const bool> present);

// The same with the values read, one per column in declaration order.
template <class... Ts>
requires(sizeof...(Ts) > 0) void requireColumns(const TableDescription& table,
                                                const std::optional<Ts>&... values) {
    const bool present[] = {values.has_value()...};
    requireColumns(table, std::span<const bool>(present));
}

}  // namespace sql
