#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"

namespace ck {

// The records a sync engine sends in one request, and the record IDs it deletes.
struct RecordZoneChangeBatch {
    // Gives the record to save for a pending save, or null when there is none to send.
    using RecordProvider = std::function<std::shared_ptr<Record>(const RecordID&)>;

    // Builds the batch of `pendingChanges`, in their order: every deletion adds its record
    // ID to `recordIDsToDelete`; every save asks `recordProvider` for its record (once per
    // save, on the calling thread) and adds it to `recordsToSave`, or leaves the change
    // out when the provider gives none. Nothing limits the batch's size. `atomicByZone` is
    // false. Returns nullopt when the batch would hold nothing.
    static std::optional<RecordZoneChangeBatch> make(
        const std::vector<PendingRecordZoneChange>& pendingChanges,
        const RecordProvider& recordProvider);

    std::vector<std::shared_ptr<Record>> recordsToSave;
    std::vector<RecordID> recordIDsToDelete;
    // Whether the server applies the batch zone by zone as all or nothing.
    bool atomicByZone = false;
};

}  // namespace ck
