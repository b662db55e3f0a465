#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/schema/ForeignKeyAction.h"

namespace tessmoor {

// One column pair of a foreign key of a table, as SQLite's foreign-key-list function reports
// it; a read-only view. A key over several columns gives one row per pair, with the same
// `id`. A table without foreign keys, or that does not exist, gives no rows.
struct PragmaForeignKeyList {
    std::int64_t id;        // the number of the key within the table
    std::int64_t sequence;  // "seq": the pair's position within the key
    std::string table;      // the parent table
    std::string from;       // the column of the table
    // The parent's column. SQLite reports NULL when the REFERENCES clause names none, and
    // such a row fails to decode.
    std::string to;
    ForeignKeyAction onUpdate;  // "on_update"
    ForeignKeyAction onDelete;  // "on_delete"
    std::string match;

    // pragma_foreign_key_list('<table name>'), referred to as the table's name followed by
    // "ForeignKeys". Its primary key is "id".
    static sql::TableDescription tableDescription(const sql::TableDescription& table);
    // Reads the eight columns in declaration order. An action text that names no action
    // throws sql::DataCorruptedError at once; otherwise sql::MissingRequiredColumn names the
    // first column that was NULL.
    static PragmaForeignKeyList decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

}  // namespace tessmoor
