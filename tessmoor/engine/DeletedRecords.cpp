#include "tessmoor/engine/DeletedRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tessmoor/engine/RecordCoding.h"

namespace tessmoor {

namespace {

// Whether `record` may be the server's record of the life whose undated save `fields` are of:
// it has no column dated after every edit that save holds. A record made anew after the
// deletion dates every column at its own edit, later than any edit of the deleted life; any
// other may be a version saved on top of that save, another device's record the save was
// refused for, or a row sent afresh with those values and times.
bool mayBeOfTheLife(const ck::Record& record, const ck::Record::Values& fields) {
    const std::string prefix = fieldModificationTimeKey("");
    std::optional<std::int64_t> lastEdit;
    for (const auto& [key, time] : fields) {
        if (!key.starts_with(prefix)) continue;
        if (const auto value = time.asInt64(); value && (!lastEdit || *value > *lastEdit))
            lastEdit = value;
    }
    if (!lastEdit) return false;
    bool dated = false;
    for (const auto& [key, time] : record.encryptedValues()) {
        if (!key.starts_with(prefix)) continue;
        const auto value = time.asInt64();
        if (!value || *value <= *lastEdit) return true;
        dated = true;
    }
    return !dated;
}

// Whether `record` dates a column at the very time `row` dates it: that column's value is the
// one write both hold, which a record made anew, dating every column at its own edit, never
// shares.
bool sharesAWrite(const ck::Record& record, const ck::Record& row) {
    const std::string prefix = fieldModificationTimeKey("");
    for (const auto& [key, time] : record.encryptedValues()) {
        if (!key.starts_with(prefix)) continue;
        const auto value = time.asInt64();
        const ck::RecordValue* rowTime = row.encryptedValue(key);
        if (value && rowTime && rowTime->asInt64() == value) return true;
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
        if (mayBeOfTheLife(record, deletion->second.fields)) return Verdict::unsure;
        deletions.erase(deletion);
        return Verdict::madeAnew;
    });
}

void DeletedRecords::forget(const ck::RecordID& recordID) {
    deletions_.withValue([&](auto& deletions) { deletions.erase(recordID); });
}

void DeletedRecords::rememberRowOfFetchedDeletion(std::shared_ptr<const ck::Record> row) {
    rowsOfFetchedDeletions_.withValue([&](auto& rows) {
        std::string name = row->recordID().recordName();
        rows.insert_or_assign(std::move(name), std::move(row));
    });
}

std::shared_ptr<const ck::Record> DeletedRecords::takeRowDeletedInAnotherZone(
    const ck::RecordID& recordID) {
    return rowsOfFetchedDeletions_.withValue([&](auto& rows) {
        const auto kept = rows.find(recordID.recordName());
        if (kept == rows.end() || kept->second->recordID().zoneID() == recordID.zoneID())
            return std::shared_ptr<const ck::Record>();
        auto row = std::move(kept->second);
        rows.erase(kept);
        return row;
    });
}

void DeletedRecords::rememberChildrenOfFetchedDeletion(std::shared_ptr<const ck::Record> parentRow,
                                                       std::vector<KeptRow> children) {
    childrenOfFetchedDeletions_.withValue([&](auto& kept) {
        std::string name = parentRow->recordID().recordName();
        kept.insert_or_assign(std::move(name),
                              KeptChildren{std::move(parentRow), std::move(children)});
    });
}

std::vector<DeletedRecords::KeptRow> DeletedRecords::takeChildrenOfDeletedRow(
    const ck::Record& record) {
    return childrenOfFetchedDeletions_.withValue([&](auto& kept) {
        const auto found = kept.find(record.recordID().recordName());
        if (found == kept.end()) return std::vector<KeptRow>();
        std::vector<KeptRow> rows;
        if (found->second.parentRow->recordID().zoneID() != record.recordID().zoneID() ||
            sharesAWrite(record, *found->second.parentRow))
            rows = std::move(found->second.rows);
        kept.erase(found);
        return rows;
    });
}

void DeletedRecords::rememberRowOfUnansweredSave(RowOfUnansweredSave row) {
    rowsOfUnansweredSaves_.withValue([&](auto& rows) {
        ck::RecordID recordID = row.inFlight->recordID();
        rows.insert_or_assign(std::move(recordID), std::move(row));
    });
}

std::optional<DeletedRecords::RowOfUnansweredSave> DeletedRecords::takeRowOfRefusedSave(
    const ck::Record& refused) {
    return rowsOfUnansweredSaves_.withValue([&](auto& rows) {
        const auto kept = rows.find(refused.recordID());
        // The server keeps a record's fields as they were sent: the same fields, the same save.
        if (kept == rows.end() ||
            kept->second.inFlight->encryptedValues() != refused.encryptedValues())
            return std::optional<RowOfUnansweredSave>();
        std::optional<RowOfUnansweredSave> row(std::move(kept->second));
        rows.erase(kept);
        return row;
    });
}

void DeletedRecords::clear() {
    deletions_.withValue([](auto& deletions) { deletions.clear(); });
    rowsOfFetchedDeletions_.withValue([](auto& rows) { rows.clear(); });
    childrenOfFetchedDeletions_.withValue([](auto& kept) { kept.clear(); });
    rowsOfUnansweredSaves_.withValue([](auto& rows) { rows.clear(); });
}

}  // namespace tessmoor
