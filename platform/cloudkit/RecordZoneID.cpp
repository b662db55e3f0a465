#include "platform/cloudkit/RecordZoneID.h"

#include <utility>

#include "platform/cloudkit/HashCombine.h"

namespace ck {

RecordZoneID::RecordZoneID(std::string zoneName, std::string ownerName)
    : zoneName_(std::move(zoneName)), ownerName_(std::move(ownerName)) {}

std::string RecordZoneID::debugDescription() const {
    return "RecordZoneID(zoneName: " + zoneName_ + ", ownerName: " + ownerName_ + ")";
}

}  // namespace ck

std::size_t std::hash<ck::RecordZoneID>::operator()(const ck::RecordZoneID& id) const noexcept {
    return ck::hashCombine(std::hash<std::string>{}(id.zoneName()), id.ownerName());
}
