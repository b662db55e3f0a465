#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/foundation/OrderedMap.h"

namespace tessmoor {

// The outcome of one item of a batch: what was asked for, or the error the database
// answered for that item.
using RecordResult = std::variant<std::shared_ptr<ck::Record>, ck::CKError>;
using RecordZoneResult = std::variant<ck::RecordZone, ck::CKError>;
// The outcome of one deletion: no error means it succeeded.
using DeletionResult = std::optional<ck::CKError>;

struct ModifyRecordsResult {
    foundation::OrderedMap<ck::RecordID, RecordResult> saveResults;
    foundation::OrderedMap<ck::RecordID, DeletionResult> deleteResults;
};

struct ModifyRecordZonesResult {
    foundation::OrderedMap<ck::RecordZoneID, RecordZoneResult> saveResults;
    foundation::OrderedMap<ck::RecordZoneID, DeletionResult> deleteResults;
};

// The seam through which the engine reaches one database of a cloud container: exactly the
// operations it needs, so the same engine runs against the in-memory cloud. A database is
// an object with identity, held by std::shared_ptr: two handles name the same database
// when they point to the same object.
//
// Each operation blocks until the database answers and may be called from any thread. An
// operation that fails as a whole throws the database's error (a ck::CKError) unchanged;
// nothing retries or reports by itself. The per-item maps list the items in the order
// they were asked for.
class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    virtual ck::DatabaseScope databaseScope() const = 0;

    // The stored record.
    virtual std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) = 0;

    // Each record, or the error for it. With `desiredKeys`, only those fields are fetched.
    virtual foundation::OrderedMap<ck::RecordID, RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>& desiredKeys) = 0;

    // Saves and deletes in one request; `atomically` makes the whole batch fail together.
    virtual ModifyRecordsResult modifyRecords(
        const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
        const std::vector<ck::RecordID>& recordIDsToDelete, ck::RecordSavePolicy savePolicy,
        bool atomically) = 0;

    virtual ModifyRecordZonesResult modifyRecordZones(
        const std::vector<ck::RecordZone>& zonesToSave,
        const std::vector<ck::RecordZoneID>& zoneIDsToDelete) = 0;
};

}  // namespace tessmoor
