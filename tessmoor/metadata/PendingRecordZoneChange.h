#pragma once

#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One row of "tessmoor_icloud_pendingRecordZoneChanges": a change captured while the sync
// engines were stopped, parked until the next start hands it to an engine. The column holds
// the change's keyed archive (ck::PendingRecordZoneChange::DataRepresentation) as a BLOB.
//
// The table has no key: rows are told apart by SQLite's rowid only, which nothing reads; rows
// are inserted, read (with fetchAllPendingRecordZoneChanges) and deleted all at once. The same
// change may be parked more than once.
struct PendingRecordZoneChange {
    ck::PendingRecordZoneChange pendingRecordZoneChange;

    // The one column "pendingRecordZoneChange".
    static const sql::TableDescription& tableDescription();
    // Reads the archive: NULL throws sql::MissingRequiredColumn; bytes that are no keyed
    // archive throw ck::UnarchivingError, an archive without a change its DecodingError.
    static PendingRecordZoneChange decode(sql::QueryDecoder& decoder);
    // The archive, as a BLOB.
    std::vector<sql::QueryBinding> bindings() const;

    friend bool operator==(const PendingRecordZoneChange&,
                           const PendingRecordZoneChange&) = default;
};

}  // namespace tessmoor
