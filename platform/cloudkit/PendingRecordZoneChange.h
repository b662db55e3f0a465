#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/cloudkit/RecordID.h"

namespace ck {

// A change of one record waiting in a sync engine's state to be sent: a save or a
// deletion of a record ID. Two changes are equal when they have the same kind and equal
// record IDs.
class PendingRecordZoneChange {
public:
    enum class Kind { saveRecord, deleteRecord };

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

}  // namespace ck

template <>
struct std::hash<ck::PendingRecordZoneChange> {
    std::size_t operator()(const ck::PendingRecordZoneChange& change) const noexcept;
};
