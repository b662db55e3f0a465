#include "tessmoor/engine/ServerRecordMerge.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SHA256.h"

namespace tessmoor {
namespace {

// Whether the record's value of the column, read in the kind of `local`, differs from it;
// a record without a value for the column differs.
template <class T>
bool differs(const ck::Record& record, std::string_view column, const T& local) {
    const ck::RecordValue* stored = record.encryptedValue(column);
    return !stored || !storedValueEquals(*stored, local);
}

bool mergeRecordColumn(ck::Record& record, const ck::Record& other, std::string_view column) {
    const std::int64_t time = fieldModificationTime(other, column);
    if (const ck::RecordValue* plain = other.value(column); plain && plain->asAsset())
        return mergeRecordFieldAsset(record, *plain->asAsset(), column, time);
    const ck::RecordValue* value = other.encryptedValue(column);
    const bool changed = value ? setRecordFieldValue(record, *value, column, time)
                               : removeRecordFieldValue(record, column, time);
    if (changed || time <= fieldModificationTime(record, column)) return changed;
    // The same value, dated later in `other`: a later time a peer may not know of yet (an
    // edit that came to the value the server held before it), which only a save brings over.
    setFieldModificationTime(record, time, column);
    setRecordModificationTime(record, time);
    return true;
}

}  // namespace

bool mergeRecordFieldAsset(ck::Record& record, const ck::Asset& asset, std::string_view column,
                           std::int64_t time) {
    if (!asset.fileURL()) return false;
    const auto dataManager = foundation::dependency<DataManagerKey>();
    const std::optional<SHA256Digest> digest = dataManager->sha256(*asset.fileURL());
    if (!digest) return false;
    if (time < fieldModificationTime(record, column)) return false;
    ck::RecordValue::Bytes digestBytes(digest->begin(), digest->end());
    if (recordFieldHash(record, column) == digestBytes) return false;
    record.setValue(std::string(column), asset);
    setRecordFieldHash(record, std::move(digestBytes), column);
    setFieldModificationTime(record, time, column);
    setRecordModificationTime(record, time);
    return true;
}

bool isLocalEdit(const sql::QueryBinding& value, std::string_view column, std::int64_t fetchedTime,
                 const LocalEditCopies& copies) {
    const bool differsFromStored =
        copies.stored && rowValueDiffersFromRecord(value, column, *copies.stored);
    bool edited = differsFromStored;
    if (!edited && copies.inFlight) {
        const std::int64_t sentTime = fieldModificationTime(*copies.inFlight, column);
        const bool fromServerSinceSend =
            copies.stored && fieldModificationTime(*copies.stored, column) > sentTime;
        // The stored copy's value, sent dated later than the copy dates it: an edit made here
        // after an older save of the same value, which the server has not taken yet.
        const bool sentLaterThanStored =
            copies.stored && sentTime > fieldModificationTime(*copies.stored, column);
        edited =
            !fromServerSinceSend &&
            (sentLaterThanStored || rowValueDiffersFromRecord(value, column, *copies.inFlight));
    }
    if (!edited || !copies.editTime) return edited;
    const bool serverNewer =
        fetchedTime > *copies.editTime &&
        (!copies.stored || fieldModificationTime(*copies.stored, column) < fetchedTime);
    return !serverNewer;
}

MergeOutcome mergeServerRecord(ck::Record& record, const LocalEditCopies& copies,
                               const sql::TableDescription& table,
                               std::span<const sql::QueryBinding> row,
                               std::vector<std::string>& columns,
                               const std::optional<ForeignKey>& foreignKey) {
    MergeOutcome outcome;
    if (!isRowOfTable(table, row)) return outcome;
    if (copies.stored && !copies.storedOfAnotherLife)
        setRecordModificationTime(record, recordModificationTime(*copies.stored));
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& column = table.columns[i].name;
        // The key is the record's name: no write changes it, so a later date a copy gives it is
        // no value taken from the copy nor owed to the server. Counted, it kept a save queued that
        // held nothing of the row's own, which made the record anew once another device deleted it.
        if (table.columns[i].generated || (table.primaryKey && column == *table.primaryKey))
            continue;
        const std::int64_t fetchedTime = fieldModificationTime(record, column);
        // The row holds the stored copy's value, which the fetched record lacks though the
        // copy dates it later: the server lost it to a record made anew from older values.
        // Taken into the fetched record, it would read as held by the server, and a start that
        // lost the save bringing it back would find nothing to send.
        const bool owed = copies.stored && copies.editTime && !copies.storedOfAnotherLife &&
                          fieldModificationTime(*copies.stored, column) > fetchedTime &&
                          rowValueDiffersFromRecord(row[i], column, record) &&
                          !rowValueDiffersFromRecord(row[i], column, *copies.stored);
        const bool taken = copies.stored && !copies.storedOfAnotherLife && !owed &&
                           mergeRecordColumn(record, *copies.stored, column);
        const bool edited = isLocalEdit(row[i], column, fetchedTime, copies) ||
                            (copies.stored && copies.storedOfAnotherLife &&
                             fieldModificationTime(*copies.stored, column) > fetchedTime &&
                             rowValueDiffersFromRecord(row[i], column, record));
        outcome.tookStoredValues = outcome.tookStoredValues || taken || owed;
        if (owed) {
            outcome.owedStoredValuesTime =
                std::max(outcome.owedStoredValuesTime.value_or(fetchedTime),
                         fieldModificationTime(*copies.stored, column));
        }
        outcome.keptLocalEdits = outcome.keptLocalEdits || edited;
        // The server reached the edit's value earlier, by another device's save or one of
        // this device's own. Taken at that time, the edit would merge into it and lose to
        // whatever the server took in between; the record keeps the edit's own time and
        // goes out again with it.
        if (edited && !taken && copies.editTime && *copies.editTime > fetchedTime &&
            copies.stored && rowValueDiffersFromRecord(row[i], column, *copies.stored) &&
            !rowValueDiffersFromRecord(row[i], column, record)) {
            setFieldModificationTime(record, *copies.editTime, column);
            setRecordModificationTime(record, *copies.editTime);
            outcome.redatedLocalEdits = true;
        }
        if (taken || edited || owed) std::erase(columns, column);
        if (taken && foreignKey && foreignKey->from == column)
            record.setParent(copies.stored->parent());
    }
    return outcome;
}

bool mergeServerRecord(ck::Record& record, const ck::Record& other,
                       const sql::TableDescription& table, std::span<const sql::QueryBinding> row,
                       std::vector<std::string>& columns,
                       const std::optional<ForeignKey>& foreignKey) {
    return mergeServerRecord(record, LocalEditCopies{.stored = &other}, table, row, columns,
                             foreignKey)
        .tookStoredValues;
}

bool rowValueDiffersFromRecord(const sql::QueryBinding& value, std::string_view column,
                               const ck::Record& record) {
    using Kind = sql::QueryBinding::Kind;
    const auto& local = value.value();
    switch (value.kind()) {
        case Kind::boolean:
            return differs(record, column, std::get<bool>(local));
        case Kind::real:
            return differs(record, column, std::get<double>(local));
        case Kind::date:
            return differs(record, column, std::get<foundation::Date>(local));
        case Kind::int64:
            return differs(record, column, std::get<std::int64_t>(local));
        case Kind::text:
            return differs(record, column, std::get<std::string>(local));
        case Kind::uint64:
            return differs(record, column, std::get<std::uint64_t>(local));
        case Kind::uuid:
            return differs(record, column, std::get<foundation::UUID>(local).lowercaseString());
        case Kind::bytes: {
            const SHA256Digest digest = SHA256::hash(std::get<sql::Bytes>(local));
            return recordFieldHash(record, column) !=
                   ck::RecordValue::Bytes(digest.begin(), digest.end());
        }
        case Kind::null: {
            // A blob column keeps its value as an asset in the plain field; a local NULL
            // differs from that as much as from an encrypted value.
            const ck::RecordValue* plain = record.value(column);
            return record.encryptedValue(column) != nullptr || (plain && plain->asAsset());
        }
        case Kind::invalid:
            foundation::reportIssue(std::get<sql::QueryBinding::Invalid>(local).error);
            return false;
    }
    return false;
}

bool rowValueDiffersFromRecord(const sql::TableDescription& table,
                               std::span<const sql::QueryBinding> row, std::string_view column,
                               const ck::Record& record) {
    if (!isRowOfTable(table, row)) return false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (table.columns[i].name == column)
            return rowValueDiffersFromRecord(row[i], column, record);
    }
    foundation::reportIssue(std::make_exception_ptr(std::invalid_argument(
        "\"" + table.name + "\" has no column \"" + std::string(column) + "\"")));
    return false;
}

}  // namespace tessmoor
