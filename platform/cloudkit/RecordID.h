#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/cloudkit/RecordZoneID.h"

namespace ck {

// Names one record: its record name within a zone. Equality, ordering and hash take the
// record name, the zone name and the owner name.
class RecordID {
public:
    RecordID(std::string recordName, RecordZoneID zoneID);

    const std::string& recordName() const { return recordName_; }
    const RecordZoneID& zoneID() const { return zoneID_; }

    // "RecordID(recordName: <name>, zoneName: <zone>, ownerName: <owner>)", for logs and
    // messages.
    std::string debugDescription() const;

    friend bool operator==(const RecordID&, const RecordID&) = default;
    friend auto operator<=>(const RecordID&, const RecordID&) = default;

private:
    std::string recordName_;
    RecordZoneID zoneID_;
};

}  // namespace ck

template <>
struct std::hash<ck::RecordID> {
    std::size_t operator()(const ck::RecordID& id) const noexcept;
};
