#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/cloudkit/RecordZone.h"

namespace ck {

// A change of one zone waiting in a sync engine's state to be sent: saving a zone or
// deleting a zone ID. Two changes are equal when they have the same kind and equal zone
// IDs (zones are equal by their IDs).
class PendingDatabaseChange {
public:
    enum class Kind { saveZone, deleteZone };

    static PendingDatabaseChange saveZone(RecordZone zone);
    static PendingDatabaseChange deleteZone(RecordZoneID zoneID);

    Kind kind() const { return kind_; }
    // The zone to save; for a deletion, a zone made from the deleted ID.
    const RecordZone& zone() const { return zone_; }
    const RecordZoneID& zoneID() const { return zone_.zoneID(); }

    // "saveZone(<zone ID>)" or "deleteZone(<zone ID>)".
    std::string description() const;

    friend bool operator==(const PendingDatabaseChange&, const PendingDatabaseChange&) = default;

private:
    PendingDatabaseChange(Kind kind, RecordZone zone);

    Kind kind_;
    RecordZone zone_;
};

}  // namespace ck

template <>
struct std::hash<ck::PendingDatabaseChange> {
    std::size_t operator()(const ck::PendingDatabaseChange& change) const noexcept;
};
