#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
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
        std::span<const PendingRecordZoneChange> pendingChanges,
        const RecordProvider& recordProvider);

    // The batch as `make` builds it, but given even when it holds nothing (a send of
    // nothing still answers), and closed once it holds `limit` items: the changes after
    // that are not looked at, and the provider is not asked for them.
    static RecordZoneChangeBatch build(std::span<const PendingRecordZoneChange> pendingChanges,
                                       const RecordProvider& recordProvider,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max());

    // Records to save and IDs to delete together.
    std::size_t size() const { return recordsToSave.size() + recordIDsToDelete.size(); }

    std::vector<std::shared_ptr<Record>> recordsToSave;
    std::vector<RecordID> recordIDsToDelete;
    // Whether the server applies the batch zone by zone as all or nothing.
    bool atomicByZone = false;
};

}  // namespace ck
