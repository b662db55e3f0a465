#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/cloudkit/RecordZoneID.h"

namespace ck {

// A record zone as it is saved to a database. Two zones are the same zone when their
// IDs are equal; the hash is the ID's.
class RecordZone {
public:
    using ID = RecordZoneID;

    explicit RecordZone(RecordZoneID zoneID);
    // A zone of the current user.
    explicit RecordZone(std::string zoneName);

    const RecordZoneID& zoneID() const { return zoneID_; }

    friend bool operator==(const RecordZone&, const RecordZone&) = default;

private:
    RecordZoneID zoneID_;
};

}  // namespace ck

template <>
struct std::hash<ck::RecordZone> {
    std::size_t operator()(const ck::RecordZone& zone) const noexcept {
        return std::hash<ck::RecordZoneID>{}(zone.zoneID());
    }
};
