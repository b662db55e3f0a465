#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One database of the connection as SQLite's database-list function reports it: "main"
// (sequence 0), "temp" once it exists, and every attached database under its attachment
// name; a read-only view.
struct PragmaDatabaseList {
    std::int64_t sequence;  // "seq"
    std::string name;
    // The file's path; empty for an in-memory or temporary database.
    std::string file;

    // pragma_database_list(), referred to as "databases".
    static const sql::TableDescription& tableDescription();
    static PragmaDatabaseList decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

}  // namespace tessmoor
