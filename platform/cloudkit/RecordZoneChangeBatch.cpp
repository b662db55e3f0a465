#include "platform/cloudkit/RecordZoneChangeBatch.h"

namespace ck {

std::optional<RecordZoneChangeBatch> RecordZoneChangeBatch::make(
    const std::vector<PendingRecordZoneChange>& pendingChanges,
    const RecordProvider& recordProvider) {
    RecordZoneChangeBatch batch;
    for (const auto& change : pendingChanges) {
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
    if (batch.recordsToSave.empty() && batch.recordIDsToDelete.empty()) return std::nullopt;
    return batch;
}

}  // namespace ck
