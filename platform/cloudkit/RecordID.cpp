/*
 * Builds record IDs and their log text. The hash mixes the record name's string hash with the zone
 * ID through hashCombine, so IDs can key unordered containers.
 */
#include "platform/cloudkit/RecordID.h"

#include <utility>

#include "platform/cloudkit/HashCombine.h"

namespace ck {

RecordID::RecordID(std::string recordName, RecordZoneID zoneID)
    : recordName_(std::move(recordName)), zoneID_(std::move(zoneID)) {}

std::string RecordID::debugDescription() const {
    return "RecordID(recordName: " + recordName_ + ", zoneName: " + zoneID_.zoneName() +
           ", ownerName: " + zoneID_.ownerName() + ")";
}

}  // namespace ck

std::size_t std::hash<ck::RecordID>::operator()(const ck::RecordID& id) const noexcept {
    return ck::hashCombine(std::hash<std::string>{}(id.recordName()), id.zoneID());
}
