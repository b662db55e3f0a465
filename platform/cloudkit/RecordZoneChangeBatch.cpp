/*
 * Turns a run of pending record zone changes into one send batch, asking a provider for the record
 * behind each save.
 */
#include "platform/cloudkit/RecordZoneChangeBatch.h"

namespace ck {

std::optional<RecordZoneChangeBatch> RecordZoneChangeBatch::make(
    std::span<const PendingRecordZoneChange> pendingChanges, const RecordProvider& recordProvider) {
    auto batch = build(pendingChanges, recordProvider);
    // A batch that holds nothing becomes nullopt, whether there were no changes or the provider
    // had no record for any save.
    if (batch.size() == 0) return std::nullopt;
    return batch;
}

RecordZoneChangeBatch RecordZoneChangeBatch::build(
    std::span<const PendingRecordZoneChange> pendingChanges, const RecordProvider& recordProvider,
    std::size_t limit) {
    RecordZoneChangeBatch batch;
    for (const auto& change : pendingChanges) {
        // Checked before each change, so a limit of 0 looks at nothing; a save the provider gives
        // null for does not count toward the limit.
        if (batch.size() >= limit) break;
        switch (change.kind()) {
            case PendingRecordZoneChange::Kind::saveRecord:
                if (auto record = recordProvider(change.recordID())) {
                    batch.recordsToSave.push_back(std::move(record));
                }
                break;
            case PendingRecordZoneChange::Kind::deleteRecord:
                batch.recordIDsToDelete.push_back(change.recordID());
                break;
        }
    }
    return batch;
}

}  // namespace ck
