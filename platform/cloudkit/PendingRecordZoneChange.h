#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/foundation/Error.h"

namespace ck {

// A change of one record waiting in a sync engine's state to be sent: a save or a
// deletion of a record ID. Two changes are equal when they have the same kind and equal
// record IDs.
class PendingRecordZoneChange {
public:
    enum class Kind { saveRecord, deleteRecord };

    struct DataRepresentation;

    static PendingRecordZoneChange saveRecord(RecordID recordID);
    static PendingRecordZoneChange deleteRecord(RecordID recordID);

    Kind kind() const { return kind_; }
    const RecordID& recordID() const { return recordID_; }

    // "saveRecord(<record ID>)" or "deleteRecord(<record ID>)".
    std::string description() const;

    friend bool operator==(const PendingRecordZoneChange&,
                           const PendingRecordZoneChange&) = default;

private:
    PendingRecordZoneChange(Kind kind, RecordID recordID);

    Kind kind_;
    RecordID recordID_;
};

// The BLOB form in which a change waits in a table while the sync engines are stopped: a
// keyed archive of the record ID and the change type, nothing else.
struct PendingRecordZoneChange::DataRepresentation {
    // A keyed archive that holds no pending change: another class, no record ID, no change
    // type, or a change type other than "saveRecord" and "deleteRecord".
    class DecodingError final : public foundation::Error {
    public:
        std::string typeName() const override {
            return "PendingRecordZoneChange.DataRepresentation.DecodingError";
        }
    };

    PendingRecordZoneChange queryOutput;

    std::vector<std::uint8_t> archivedData() const;

    // Throws UnarchivingError when `bytes` are no keyed archive, DecodingError when the
    // archive holds no pending change.
    static DataRepresentation fromArchivedData(std::span<const std::uint8_t> bytes);
};

}  // namespace ck

template <>
struct std::hash<ck::PendingRecordZoneChange> {
    std::size_t operator()(const ck::PendingRecordZoneChange& change) const noexcept;
};
