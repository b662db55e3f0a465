#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

namespace ck {

// The owner name of every zone that belongs to the signed-in user.
inline constexpr const char* kCurrentUserDefaultName = "__defaultOwner__";

// Names one record zone: the zone's name and the name of the user who owns it.
// Equality, ordering and hash take both names.
class RecordZoneID {
public:
    explicit RecordZoneID(std::string zoneName, std::string ownerName = kCurrentUserDefaultName);

    const std::string& zoneName() const { return zoneName_; }
    const std::string& ownerName() const { return ownerName_; }

    // "RecordZoneID(zoneName: <name>, ownerName: <owner>)", for logs and messages.
    std::string debugDescription() const;

    friend bool operator==(const RecordZoneID&, const RecordZoneID&) = default;
    friend auto operator<=>(const RecordZoneID&, const RecordZoneID&) = default;

private:
    std::string zoneName_;
    std::string ownerName_;
};

}  // namespace ck

template <>
struct std::hash<ck::RecordZoneID> {
    std::size_t operator()(const ck::RecordZoneID& id) const noexcept;
};
