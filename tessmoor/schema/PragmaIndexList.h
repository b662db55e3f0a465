#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One index of a table as SQLite's index-list function reports it; a read-only view. A
// table without indexes, or that does not exist, gives no rows.
struct PragmaIndexList {
    std::int64_t sequence;  // "seq"
    std::string name;       // the index's name
    bool isUnique;          // "unique"
    // How the index came to be: "c" by CREATE INDEX, "u" for a UNIQUE constraint, "pk" for
    // a PRIMARY KEY.
    std::string origin;
    bool isPartial;  // "partial"

    // pragma_index_list('<table name>'), referred to as the table's name followed by
    // "Indices".
    static sql::TableDescription tableDescription(const sql::TableDescription& table);
    // Reads the five columns in declaration order; sql::MissingRequiredColumn names the first
    // that was NULL.
    static PragmaIndexList decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

}  // namespace tessmoor
