#include "tessmoor/engine/DeletedRecords.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessmoor/engine/RecordCoding.h"

namespace tessmoor {

namespace {

// Whether `record` holds some column with the value and the time `fields` give it: a version
// the server saved on top of the copy those fields are of.
bool holdsAColumnOf(const ck::Record& record, const ck::Record::Values& fields) {
    const std::string prefix = fieldModificationTimeKey("");
    for (const auto& [key, time] : fields) {
        if (!key.starts_with(prefix)) continue;
        const std::string_view column = std::string_view(key).substr(prefix.size());
        const auto value = fields.find(column);
        const ck::RecordValue* heldTime = record.encryptedValue(key);
        const ck::RecordValue* heldValue = record.encryptedValue(column);
        if (value != fields.end() && heldTime && heldValue && *heldTime == time &&
            *heldValue == value->second)
            return true;
    }
    return false;
}

}  // namespace

void DeletedRecords::remember(const ck::Record& lastCopy) {
    deletions_.withValue([&](auto& deletions) {
        Deletion& deletion = deletions[lastCopy.recordID()];
        if (lastCopy.modificationDate()) {
            deletion = Deletion{lastCopy.modificationDate(), {}};
        } else {
            // An undated copy is a save made here on top of whatever was deleted before:
            // what the server held then is still a copy of a deleted record.
            deletion.fields = lastCopy.encryptedValues();
        }
    });
}

DeletedRecords::Verdict DeletedRecords::judge(const ck::Record& record) {
    const std::optional<foundation::Date>& made =
        record.creationDate() ? record.creationDate() : record.modificationDate();
    return deletions_.withValue([&](auto& deletions) {
        const auto deletion = deletions.find(record.recordID());
        if (deletion == deletions.end()) return Verdict::madeAnew;
        if (const auto& modified = deletion->second.modified) {
            if (!made) return Verdict::madeAnew;
            if (*made <= *modified) return Verdict::copyOfDeleted;
        }
        if (holdsAColumnOf(record, deletion->second.fields)) return Verdict::unsure;
        deletions.erase(deletion);
        return Verdict::madeAnew;
    });
}

void DeletedRecords::forget(const ck::RecordID& recordID) {
    deletions_.withValue([&](auto& deletions) { deletions.erase(recordID); });
}

void DeletedRecords::clear() {
    deletions_.withValue([](auto& deletions) { deletions.clear(); });
}

}  // namespace tessmoor
