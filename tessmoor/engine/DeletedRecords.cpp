#include "tessmoor/engine/DeletedRecords.h"

#include <optional>

namespace tessmoor {

void DeletedRecords::remember(const ck::RecordID& recordID, foundation::Date lastCopyModified) {
    deletions_.withValue(
        [&](auto& deletions) { deletions.insert_or_assign(recordID, lastCopyModified); });
}

bool DeletedRecords::isCopyOfDeleted(const ck::Record& record) {
    const std::optional<foundation::Date>& made =
        record.creationDate() ? record.creationDate() : record.modificationDate();
    if (!made) return false;
    return deletions_.withValue([&](auto& deletions) {
        const auto deletion = deletions.find(record.recordID());
        if (deletion == deletions.end()) return false;
        if (*made <= deletion->second) return true;
        deletions.erase(deletion);
        return false;
    });
}

void DeletedRecords::clear() {
    deletions_.withValue([](auto& deletions) { deletions.clear(); });
}

}  // namespace tessmoor
