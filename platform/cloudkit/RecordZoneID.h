#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ck {

// The owner name of every zone that belongs to the signed-in user.
inline constexpr const char* kCurrentUserDefaultName = "__defaultOwner__";

// Names one record zone: the zone's name and the name of the user who owns it.
// Equality, ordering and hash take both names.
//
// A process holds few zones and very many IDs of records in them, so equal zone IDs share
// one copy of their names (and its hash) for as long as any of them lives.
class RecordZoneID {
public:
    explicit RecordZoneID(std::string zoneName, std::string ownerName = kCurrentUserDefaultName);
    // Copied, never emptied by a move: a moved-from ID still names its zone.
    RecordZoneID(const RecordZoneID&) = default;
    RecordZoneID& operator=(const RecordZoneID&) = default;

    const std::string& zoneName() const { return names_->zoneName; }
    const std::string& ownerName() const { return names_->ownerName; }
    std::size_t hash() const { return names_->hash; }

    // "RecordZoneID(zoneName: <name>, ownerName: <owner>)", for logs and messages.
    std::string debugDescription() const;

    friend bool operator==(const RecordZoneID& a, const RecordZoneID& b) {
        // Equal names share one copy, so equal IDs hold the same one.
        return a.names_ == b.names_;
    }
    friend std::strong_ordering operator<=>(const RecordZoneID& a, const RecordZoneID& b) {
        if (a.names_ == b.names_) return std::strong_ordering::equal;
        if (const auto order = a.zoneName() <=> b.zoneName(); order != 0) return order;
        return a.ownerName() <=> b.ownerName();
    }

    struct Names {
        std::string zoneName;
        std::string ownerName;
        std::size_t hash = 0;
    };

private:
    std::shared_ptr<const Names> names_;
};

}  // namespace ck

template <>
struct std::hash<ck::RecordZoneID> {
    std::size_t operator()(const ck::RecordZoneID& id) const noexcept { return id.hash(); }
};
