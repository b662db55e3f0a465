#pragma once

#include <string>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"

// Rows of a table known only by its description, as the merge of fetched records reads them.
namespace tessmoor {

// One row, read as one binding per column of `table` in declaration order, each column in its
// own kind (a date column as a date, a UUID column as a UUID), NULL as a NULL binding. The
// decoder must stand at the first of the table's columns. A value that does not read in its
// column's kind throws the decoder's error.
std::vector<sql::QueryBinding> decodeTableRow(sql::QueryDecoder& decoder,
                                              const sql::TableDescription& table);

// The whole row of `table` whose primary-key column equals `primaryKey` (compared as SQLite
// compares the column with a text), at most one. std::invalid_argument for a table without
// a primary key.
sql::Select selectTableRowByPrimaryKey(const sql::TableDescription& table,
                                       const std::string& primaryKey);

}  // namespace tessmoor
