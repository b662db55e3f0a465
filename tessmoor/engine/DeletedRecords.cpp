#include "tessmoor/engine/DeletedRecords.h"

#include <optional>
#include <utility>

namespace tessmoor {

void DeletedRecords::remember(const ck::Record& lastCopy) {
    Deletion deletion{lastCopy.modificationDate(), {}};
    if (!deletion.modified) deletion.fields = lastCopy.encryptedValues();
    deletions_.withValue([&](auto& deletions) {
        deletions.insert_or_assign(lastCopy.recordID(), std::move(deletion));
    });
}

bool DeletedRecords::isCopyOfDeleted(const ck::Record& record) {
    const std::optional<foundation::Date>& made =
        record.creationDate() ? record.creationDate() : record.modificationDate();
    return deletions_.withValue([&](auto& deletions) {
        const auto deletion = deletions.find(record.recordID());
        if (deletion == deletions.end()) return false;
        if (const auto& modified = deletion->second.modified) {
            if (!made) return false;
            if (*made <= *modified) return true;
        } else if (record.encryptedValues() == deletion->second.fields) {
            return true;
        }
        deletions.erase(deletion);
        return false;
    });
}

void DeletedRecords::clear() {
    deletions_.withValue([](auto& deletions) { deletions.clear(); });
}

}  // namespace tessmoor
