#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One column of a table as SQLite's table-info function reports it; a read-only view.
//
// Read the columns of a table with
//   fetchAllValues<PragmaTableInfo>(db, sql::Select(PragmaTableInfo::tableDescription(table)))
// which gives them in column order; a table that does not exist gives none.
struct PragmaTableInfo {
    std::int64_t columnID;  // "cid": the zero-based column position
    std::string name;
    // The declared type as the CREATE statement writes it.
    std::string type;
    bool isNotNull;  // "notnull"
    // "dflt_value": the default expression's SQL text; none when the column has no default,
    // the text "NULL" for DEFAULT NULL.
    std::optional<std::string> defaultValue;
    // "pk": SQLite numbers the key columns from 1, so every column of the key reads true.
    bool isPrimaryKey;

    // pragma_table_info('<table name>') in `table`'s schema, referred to as the table's name
    // followed by "TableInfo".
    static sql::TableDescription tableDescription(const sql::TableDescription& table);
    // Reads the six columns in declaration order; sql::MissingRequiredColumn names the first
    // required one that was NULL.
    static PragmaTableInfo decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

}  // namespace tessmoor
