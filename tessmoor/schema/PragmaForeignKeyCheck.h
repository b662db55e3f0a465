#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One row that breaks a foreign key, as SQLite's foreign-key check of the whole database
// reports it; a read-only view. The check finds violations whether or not foreign keys are
// enforced on the connection.
struct PragmaForeignKeyCheck {
    std::string table;  // the table that holds the row
    // The row's id. SQLite reports NULL for a table without row ids, and such a row fails to
    // decode.
    std::int64_t rowid;
    std::string parent;  // the table the key refers to
    std::int64_t index;  // "fkid": the key's number in the table's foreign-key list

    // pragma_foreign_key_check(), referred to as "foreignKeyChecks".
    static const sql::TableDescription& tableDescription();
    static PragmaForeignKeyCheck decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

// Every row of `select`, a select over PragmaForeignKeyCheck's table that keeps all its
// columns (narrowed by WHERE, say), in row order. Runs inside a read or write; throws what
// preparing, stepping and decoding throw, and returns nothing partial.
std::vector<PragmaForeignKeyCheck> fetchAllForeignKeyChecks(db::Database& db,
                                                            const sql::Select& select);

}  // namespace tessmoor
