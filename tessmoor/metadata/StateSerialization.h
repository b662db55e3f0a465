#pragma once

#include <optional>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/SyncEngineStateSerialization.h"
#include "platform/db/Database.h"
#include "platform/sql/Insert.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One row of "tessmoor_icloud_stateSerialization": the latest saved state of the sync engine
// of one database scope, at most one row per scope.
//
// "scope" is declared TEXT but bound as the scope's integer raw value: the STRICT table
// stores it as its decimal text ("2", "3"), and compares a bound integer with it as text, so
// lookups and the upsert's conflict find the row. It reads back as an integer again, and any
// integer is a scope. "data" is the state's JSON text, stored and returned as it is.
struct StateSerialization {
    ck::DatabaseScope scope;
    ck::SyncEngineStateSerialization data;

    struct Draft;

    // "scope" (the primary key), "data".
    static const sql::TableDescription& tableDescription();
    // Reads both columns. A "data" text that is not JSON throws
    // ck::StateSerializationDecodingError at once; otherwise sql::MissingRequiredColumn names
    // the first NULL column.
    static StateSerialization decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    friend bool operator==(const StateSerialization&, const StateSerialization&) = default;
};

// The insertable form. An absent scope binds NULL, which the table refuses.
struct StateSerialization::Draft {
    std::optional<ck::DatabaseScope> scope;
    ck::SyncEngineStateSerialization data;

    static const sql::TableDescription& tableDescription();
    static Draft decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    // INSERT of the draft; when its scope has a row already, that row's "data" is replaced.
    sql::Insert upsert() const;

    friend bool operator==(const Draft&, const Draft&) = default;
};

namespace columns {

// A saved engine state in its JSON text column (required).
struct StateSerializationData {
    // Throws ck::StateSerializationDecodingError for text that is not JSON.
    static ck::SyncEngineStateSerialization decode(sql::QueryDecoder& decoder);
};

}  // namespace columns

// SELECT of the "data" of the row of `scope`.
sql::Select selectStateSerialization(ck::DatabaseScope scope);

// The saved state of `scope`, or none when there is no row. Runs inside a read or write of
// the database. Throws ck::StateSerializationDecodingError for a stored text that is not JSON
// (the engine then starts without saved state) and the database's errors.
std::optional<ck::SyncEngineStateSerialization> nextStateSerialization(db::Database& db,
                                                                       ck::DatabaseScope scope);

}  // namespace tessmoor
