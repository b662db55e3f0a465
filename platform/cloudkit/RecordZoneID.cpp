#include "platform/cloudkit/RecordZoneID.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/cloudkit/HashCombine.h"

namespace ck {
namespace {

using Key = std::pair<std::string, std::string>;

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
        return hashCombine(std::hash<std::string>{}(key.first), key.second);
    }
};

// The names of the zone IDs alive, each once. An entry whose names no ID holds any more is
// swept out once the table has doubled since the last sweep.
class InternedNames {
public:
    std::shared_ptr<const RecordZoneID::Names> names(std::string zoneName, std::string ownerName) {
        Key key(std::move(zoneName), std::move(ownerName));
        const std::lock_guard lock(mutex_);
        auto& entry = entries_[key];
        if (auto names = entry.lock()) return names;
        const std::size_t hash = KeyHash{}(key);
        auto names = std::make_shared<const RecordZoneID::Names>(
            RecordZoneID::Names{std::move(key.first), std::move(key.second), hash});
        entry = names;
        if (entries_.size() >= 2 * sizeAfterSweep_) {
            std::erase_if(entries_, [](const auto& kept) { return kept.second.expired(); });
            sizeAfterSweep_ = std::max<std::size_t>(entries_.size(), kFirstSweep / 2);
        }
        return names;
    }

private:
    static constexpr std::size_t kFirstSweep = 64;

    std::mutex mutex_;
    std::unordered_map<Key, std::weak_ptr<const RecordZoneID::Names>, KeyHash> entries_;
    std::size_t sizeAfterSweep_ = kFirstSweep / 2;
};

InternedNames& internedNames() {
    // Never destroyed: zone IDs held by other statics may outlive any destruction order.
    static auto* const table = new InternedNames;
    return *table;
}

}  // namespace

RecordZoneID::RecordZoneID(std::string zoneName, std::string ownerName)
    : names_(internedNames().names(std::move(zoneName), std::move(ownerName))) {}

std::string RecordZoneID::debugDescription() const {
    return "RecordZoneID(zoneName: " + zoneName() + ", ownerName: " + ownerName() + ")";
}

}  // namespace ck
