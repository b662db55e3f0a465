#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/QueryCursor.h"

namespace tessmoor {

// Rows of a table known only by its description, each read as one binding per column in
// declaration order, every column read in its own kind (a date column as a date, a UUID
// column as a UUID), NULL as a NULL binding. The query must select the table's columns in
// that order. A value that does not read in its column's kind throws the decoder's error.
class TableRowCursor final
    : public TypedQueryCursor<TableRowCursor, std::vector<sql::QueryBinding>> {
public:
    TableRowCursor(db::Database& db, const sql::QueryFragment& query,
                   const sql::TableDescription& table);

    std::vector<sql::QueryBinding> decodeRow();

private:
    const sql::TableDescription* table_;
};

// The row of `table` whose primary-key column equals `primaryKey` (compared as SQLite
// compares the column with a text), or none. Throws the database's and decoding errors, and
// std::invalid_argument for a table without a primary key.
std::optional<std::vector<sql::QueryBinding>> fetchTableRowByPrimaryKey(
    db::Database& db, const sql::TableDescription& table, const std::string& primaryKey);

}  // namespace tessmoor
