/*
 * Implements an in-memory cloud database: zones, records, tombstones and asset bytes sit in one
 * lock-guarded State, and operations run their bodies inside state_.withValue. Operations first
 * pass checkEntry, which refuses an unavailable account or an over-large batch before state is
 * touched. Saves and deletes are handed to RecordModification over the State, the scope, the data
 * manager and the clock. Reads hand out copies of stored records, and changes are found by
 * comparing each record's and tombstone's change tag with per-zone marks.
 */
#include "tessmoor/testing/MockCloudDatabase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "platform/cloudkit/HashCombine.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/FatalError.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/RecordModification.h"

namespace tessmoor {

std::size_t MockCloudDatabase::AssetIDHash::operator()(const AssetID& id) const noexcept {
    // Mixing in the record ID keeps the same field key on two records apart.
    return ck::hashCombine(std::hash<ck::RecordID>{}(id.recordID), id.key);
}

const MockCloudDatabase::StoredRecord* MockCloudDatabase::State::storedRecord(
    const ck::RecordID& recordID) const {
    const auto* zone = storage.find(recordID.zoneID());
    return zone ? zone->records.find(recordID) : nullptr;
}

// Keeps modification dates strictly increasing: a reading at or before the last date becomes the
// next representable double above it. Example: last 100.0 and now 100.0 give 100.0 plus one ulp.
foundation::Date MockCloudDatabase::State::nextModificationDate(foundation::Date now) {
    if (lastModificationDate && now <= *lastModificationDate) {
        now =
            foundation::Date(std::nextafter(lastModificationDate->timeIntervalSinceReferenceDate(),
                                            std::numeric_limits<double>::infinity()));
    }
    // Stores the date handed out, so the next call compares against it even if the clock goes
    // back.
    lastModificationDate = now;
    return now;
}

std::shared_ptr<ck::Record> copyRecord(const ck::Record& record) {
    auto copy = record.copy();
    // copy() can return null; that stops the process instead of handing out a null record.
    if (!copy) foundation::fatalError("Could not copy CKRecord.");
    return copy;
}

// Both dependencies are read once here, so the database keeps the data manager and clock of the
// context it was made in.
MockCloudDatabase::MockCloudDatabase(ck::DatabaseScope scope)
    : scope_(scope),
      dataManager_(foundation::dependency<DataManagerKey>()),
      now_(foundation::dependency<foundation::DateNowKey>()) {}

void MockCloudDatabase::setContainer(const std::shared_ptr<MockCloudContainer>& container) {
    // setIfEmpty refuses only while a live container is held, so a database whose container is
    // gone can be attached again.
    if (!container_.setIfEmpty(container)) {
        foundation::fatalError("The database is already attached to a container.");
    }
}

std::shared_ptr<MockCloudContainer> MockCloudDatabase::container() const {
    auto container = container_.value();
    // Every operation that passes checkEntry therefore needs a live owning container.
    if (!container) foundation::fatalError("The database has no container.");
    return container;
}

void MockCloudDatabase::checkEntry(std::optional<std::size_t> itemCount) const {
    // The account error is thrown before the limit check; a call that passes no count, such as a
    // single record lookup, is never limited.
    if (auto error = accountStatusError(container()->accountStatus())) throw std::move(*error);
    // The comparison is strict, so a batch of exactly kMockCloudItemLimit items passes.
    if (itemCount && *itemCount > kMockCloudItemLimit) {
        throw ck::CKError(ck::CKErrorCode::limitExceeded);
    }
}

std::shared_ptr<ck::Record> MockCloudDatabase::record(const ck::RecordID& recordID) {
    checkEntry();
    // Copying and asset filling take the lock separately; both touch only the caller's copy, never
    // the stored record.
    auto copy = storedRecordCopy(recordID);
    materializeAssets(*copy);
    return copy;
}

std::shared_ptr<ck::Record> MockCloudDatabase::storedRecordCopy(
    const ck::RecordID& recordID) const {
    return state_.withValue([&](const State& state) {
        const auto* zone = state.storage.find(recordID.zoneID());
        // A missing zone is reported as zoneNotFound before any record lookup.
        if (!zone) throw ck::CKError(ck::CKErrorCode::zoneNotFound);
        const auto* stored = zone->records.find(recordID);
        if (!stored) throw ck::CKError(ck::CKErrorCode::unknownItem);
        return copyRecord(*stored->record);
    });
}

void MockCloudDatabase::materializeAssets(ck::Record& copy) const {
    state_.withValue([&](const State& state) {
        for (const auto& key : copy.allKeys()) {
            // A key whose plain value is null is read, and written back, as an encrypted field.
            const bool isPlain = copy.value(key) != nullptr;
            const auto& value = isPlain ? *copy.value(key) : *copy.encryptedValue(key);
            // Only a field that is still an asset gets the bytes kept under its key.
            if (!value.asAsset()) continue;
            const auto bytes = state.assets.find(AssetID{copy.recordID(), key});
            if (bytes == state.assets.end()) continue;
            // Each asset gets a freshly named file in the temporary directory, so two fetches of
            // one record give distinct files.
            const auto url =
                dataManager_->temporaryDirectory() / foundation::UUID::random().uppercaseString();
            dataManager_->save(bytes->second, url);
            if (isPlain) {
                copy.setValue(key, ck::Asset(url));
            } else {
                copy.setEncryptedValue(key, ck::Asset(url));
            }
        }
    });
}

foundation::OrderedMap<ck::RecordID, RecordResult> MockCloudDatabase::records(
    const std::vector<ck::RecordID>& recordIDs, const std::optional<std::vector<std::string>>&) {
    // The whole batch is refused by checkEntry; after that each record's own failure is captured
    // as its result, so one missing record leaves the others intact.
    checkEntry(recordIDs.size());
    foundation::OrderedMap<ck::RecordID, RecordResult> results;
    for (const auto& recordID : recordIDs) {
        try {
            results.insertOrAssign(recordID, record(recordID));
        } catch (...) {
            results.insertOrAssign(recordID, ResultError(std::current_exception()));
        }
    }
    return results;
}

ModifyRecordsResult MockCloudDatabase::modifyRecords(
    const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
    const std::vector<ck::RecordID>& recordIDsToDelete, ck::RecordSavePolicy savePolicy,
    bool atomically) {
    // Saves and deletes count together against the item limit.
    checkEntry(recordsToSave.size() + recordIDsToDelete.size());
    return state_.withValue([&](State& state) {
        if (savePolicy != ck::RecordSavePolicy::ifServerRecordUnchanged) {
            foundation::fatalError("Only the save policy ifServerRecordUnchanged is supported.");
        }
        // RecordModification works on the locked State directly, so the whole modification, atomic
        // or not, happens within one lock hold.
        RecordModification modification({state, scope_, *dataManager_, now_}, recordsToSave,
                                        recordIDsToDelete);
        return modification.apply(atomically);
    });
}

ModifyRecordZonesResult MockCloudDatabase::modifyRecordZones(
    const std::vector<ck::RecordZone>& zonesToSave,
    const std::vector<ck::RecordZoneID>& zoneIDsToDelete) {
    checkEntry();
    return state_.withValue([&](State& state) {
        ModifyRecordZonesResult result;
        for (const auto& zone : zonesToSave) {
            // Saving a zone that already exists keeps its stored zone and records, but the result
            // still echoes the zone passed in.
            if (!state.storage.contains(zone.zoneID())) {
                state.storage.insertOrAssign(zone.zoneID(), Zone{zone, {}});
            }
            result.saveResults.insertOrAssign(zone.zoneID(), zone);
        }
        for (const auto& zoneID : zoneIDsToDelete) {
            // Erasing a zone drops its records with it; tombstones in deletedRecords are left as
            // they are.
            if (state.storage.erase(zoneID)) {
                result.deleteResults.insertOrAssign(zoneID, std::nullopt);
            } else {
                result.deleteResults.insertOrAssign(
                    zoneID, ResultError(ck::CKError(ck::CKErrorCode::zoneNotFound)));
            }
        }
        return result;
    });
}

template <class MarkOf>
MockCloudDatabase::FetchedChanges MockCloudDatabase::collectChanges(
    const State& state, const ck::FetchChangesOptions::Scope& scope, const MarkOf& markOf) {
    using Kind = ck::FetchChangesOptions::Scope::Kind;
    foundation::OrderedSet<ck::RecordZoneID> zoneIDs;
    // Only the listed zones for zoneIDs; every stored zone for all; any other kind takes every
    // stored zone that is not listed.
    if (scope.kind() == Kind::zoneIDs) {
        zoneIDs = scope.zoneIDs();
    } else {
        for (const auto& [zoneID, zone] : state.storage) {
            if (scope.kind() == Kind::all || !scope.zoneIDs().contains(zoneID)) {
                zoneIDs.insert(zoneID);
            }
        }
    }

    FetchedChanges fetched;
    // A zone's mark is the highest change tag handed out for it, so a later fetch with these marks
    // starts after it.
    const auto handOut = [&](const ck::RecordZoneID& zoneID, std::int64_t changeTag) {
        auto& mark = fetched.marks[zoneID];
        mark = std::max(mark, changeTag);
    };
    for (const auto& zoneID : zoneIDs) {
        const auto* zone = state.storage.find(zoneID);
        // A requested zone that is not stored yields nothing and gets no mark.
        if (!zone) continue;
        const std::int64_t after = markOf(zoneID);
        for (const auto& [recordID, stored] : zone->records) {
            // A tag at or below the zone's mark was already handed out by an earlier fetch.
            if (stored.changeTag <= after) continue;
            fetched.changes.modifications.push_back(copyRecord(*stored.record));
            handOut(zoneID, stored.changeTag);
        }
    }
    // A record deleted more than once reports its last deletion; one stored again since
    // reports its new version instead.
    std::unordered_map<ck::RecordID, std::int64_t> lastDeletion;
    // A later tombstone of the same record overwrites an earlier one, so the map keeps the last in
    // list order.
    for (const auto& tombstone : state.deletedRecords) {
        lastDeletion.insert_or_assign(tombstone.recordID, tombstone.changeTag);
    }
    for (const auto& tombstone : state.deletedRecords) {
        const auto& zoneID = tombstone.recordID.zoneID();
        // Skips a tombstone outside the requested zones, one already covered by the mark, or one
        // that is not its record's last.
        if (!zoneIDs.contains(zoneID) || tombstone.changeTag <= markOf(zoneID) ||
            lastDeletion.at(tombstone.recordID) != tombstone.changeTag) {
            continue;
        }
        const auto* stored = state.storedRecord(tombstone.recordID);
        // A tombstone still advances the mark even when the record was stored again later.
        // Example: tombstone tag 7 and re-save tag 9 report the record as modified, no deletion,
        // and a mark of max(9, 7) = 9.
        if (!stored || stored->changeTag < tombstone.changeTag) {
            fetched.changes.deletions.push_back({tombstone.recordID, tombstone.recordType});
        }
        handOut(zoneID, tombstone.changeTag);
    }
    return fetched;
}

MockCloudDatabase::FetchedChanges MockCloudDatabase::fetchChanges(
    const ck::FetchChangesOptions::Scope& scope, const FetchMarks& marks) const {
    return state_.withValue([&](const State& state) {
        // A zone with no mark reads 0, so every record and tombstone of it with a tag above 0 is
        // reported.
        return collectChanges(state, scope, [&](const ck::RecordZoneID& zoneID) {
            const auto it = marks.find(zoneID);
            return it == marks.end() ? std::int64_t{0} : it->second;
        });
    });
}

std::shared_ptr<ck::Record> MockCloudDatabase::rootRecordCopy(const ck::RecordID& shareID) const {
    return state_.withValue([&](const State& state) -> std::shared_ptr<ck::Record> {
        const auto* zone = state.storage.find(shareID.zoneID());
        if (!zone) return nullptr;
        // Scans the share's zone and copies the first record, in iteration order, whose share
        // reference is this share.
        for (const auto& [recordID, stored] : zone->records) {
            const auto& share = stored.record->share();
            if (share && share->recordID() == shareID) return copyRecord(*stored.record);
        }
        return nullptr;
    });
}

}  // namespace tessmoor
