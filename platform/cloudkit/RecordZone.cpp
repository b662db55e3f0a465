/*
 * Constructs record zones from a zone ID, or from a name under the current user.
 */
#include "platform/cloudkit/RecordZone.h"

#include <utility>

namespace ck {

RecordZone::RecordZone(RecordZoneID zoneID) : zoneID_(std::move(zoneID)) {}

RecordZone::RecordZone(std::string zoneName) : zoneID_(std::move(zoneName)) {}

}  // namespace ck
