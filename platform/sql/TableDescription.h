#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"

namespace sql {

// What a column holds, as the system's code sees it: it decides how the column's value is
// read and bound, and how it travels as a cloud value (a date column is a date, not text).
enum class ColumnKind { boolean, int64, uint64, real, text, date, uuid, bytes };

class QueryDecoder;

// Reads the decoder's next value the way a column of `kind` holds it; NULL gives a null binding.
QueryBinding decodeColumnValue(QueryDecoder& decoder, ColumnKind kind);

struct ColumnDescription {
    std::string name;
    ColumnKind kind = ColumnKind::text;
    // NULL is a valid value; a NULL in a column that is not nullable fails the row's decode.
    bool nullable = false;
    // Computed by SQLite: read with the row, never written.
    bool generated = false;
    // The default expression's SQL text as the table declares it, if any.
    std::optional<std::string> defaultValue;

    friend bool operator==(const ColumnDescription&, const ColumnDescription&) = default;
};

// A table as the statement builders see it: its name, the schema it lives in (none for the
// connection's search order), its columns in declaration order and its primary-key column.
// Declaration order is the order of whole-row selects, of row decoding and of a row's
// bindings.
//
// A table read through a table-valued function (pragma_table_info('t')) has `fromText`, the
// call as it stands in FROM, and usually an `alias` by which queries refer to its columns;
// its name then appears in no SQL at all.
struct TableDescription {
    std::string name;
    std::optional<std::string> schema;
    std::vector<ColumnDescription> columns;
    std::optional<std::string> primaryKey;
    // The name the table goes by in a query: FROM ... AS "alias", and every column reference.
    std::optional<std::string> alias;
    // SQL that stands in FROM in place of the quoted name, emitted as it is. Written by code
    // only, any text inside it quoted with quoteLiteral.
    std::optional<std::string> fromText;

    // The column named `name`, or null.
    const ColumnDescription* column(std::string_view name) const;
    // The column named `name`; std::invalid_argument when there is none.
    const ColumnDescription& requireColumn(std::string_view name) const;

    // The table in INSERT INTO, UPDATE and DELETE FROM: the quoted name, preceded by the
    // quoted schema and "." when there is one.
    QueryFragment source() const;

    // The table in FROM and JOIN: the quoted schema and "." when there is one, then
    // `fromText` as it is or else the quoted name, then " AS " and the quoted alias when
    // there is one. Without alias and FROM text it is the source.
    QueryFragment fromItem() const;

    // What column references are qualified by: the quoted schema and "." when there is one,
    // then the quoted alias, or the quoted name when there is no alias.
    QueryFragment qualifier() const;

    // A column of this table in an expression: the qualifier, ".", the quoted column name.
    // Throws std::invalid_argument when the table has no such column.
    QueryFragment columnReference(std::string_view columnName) const;

    // The references of every column, in declaration order.
    std::vector<QueryFragment> columnReferences() const;

    friend bool operator==(const TableDescription&, const TableDescription&) = default;
};

}  // namespace sql
