/*
 * Builds pending zone saves and deletions, describes them, and hashes them by kind and zone ID.
 */
#include "platform/cloudkit/PendingDatabaseChange.h"

#include <utility>

#include "platform/cloudkit/HashCombine.h"

namespace ck {

PendingDatabaseChange::PendingDatabaseChange(Kind kind, RecordZone zone)
    : kind_(kind), zone_(std::move(zone)) {}

PendingDatabaseChange PendingDatabaseChange::saveZone(RecordZone zone) {
    return PendingDatabaseChange(Kind::saveZone, std::move(zone));
}

PendingDatabaseChange PendingDatabaseChange::deleteZone(RecordZoneID zoneID) {
    // A deletion keeps only the ID, wrapped in a zone, so both kinds hold a RecordZone and
    // zoneID() serves both.
    return PendingDatabaseChange(Kind::deleteZone, RecordZone(std::move(zoneID)));
}

std::string PendingDatabaseChange::description() const {
    const char* name = kind_ == Kind::saveZone ? "saveZone" : "deleteZone";
    return std::string(name) + "(" + zoneID().debugDescription() + ")";
}

}  // namespace ck

std::size_t std::hash<ck::PendingDatabaseChange>::operator()(
    const ck::PendingDatabaseChange& change) const noexcept {
    // The kind's ordinal seeds the mix and the zone ID's hash is folded in.
    return ck::hashCombine(static_cast<std::size_t>(change.kind()), change.zoneID());
}
