#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/sql/TableDescription.h"

namespace tessmoor {

// How SQLite's table-valued PRAGMA functions stand in a query.
//
// A function over one table (pragma_table_info, pragma_foreign_key_list, pragma_index_list)
// takes the table's name as a text literal in the SQL itself, quoted with quoteLiteral, never
// spliced in raw and never bound; each read goes by an alias made of the table's name and a
// suffix ("lockEventsTableInfo"), so that reads of two tables can be joined.
struct PragmaFunctionTable {
    // The record's own name and columns; the name appears in no SQL.
    sql::TableDescription record;
    // The function's name: "pragma_table_info".
    std::string_view function;
    // Appended to the base table's name for the alias: "TableInfo".
    std::string_view aliasSuffix;

    // The function's description over `base`: FROM function('<base name>') AS "<alias>", in
    // `schema` when given.
    sql::TableDescription over(const sql::TableDescription& base,
                               std::optional<std::string> schema = std::nullopt) const;
};

}  // namespace tessmoor
