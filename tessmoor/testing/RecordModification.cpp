/*
 * Applies one save-and-delete request to a MockCloudDatabase state in place and builds the
 * ModifyRecordsResult that apply returns. apply runs save for each record, then remove for each
 * ID, and each records a result under its ID. save checks share, scope, zone and change tags, then
 * saveOneRecord checks the parent and the share permission before store writes a retagged copy.
 * remove refuses a record whose children stay behind, and it cascades through removeRecordsOfShare
 * for a deleted share. For an atomic request, apply snapshots storage first, and settleAtomically
 * rolls back each failed zone using that snapshot, assetsBefore_ and the tombstone count taken at
 * the start.
 */
#include "tessmoor/testing/RecordModification.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/ShareParticipant.h"
#include "platform/foundation/OrderedSet.h"

namespace tessmoor {

namespace {

using ck::CKErrorCode::batchRequestFailed;
using ck::CKErrorCode::invalidArguments;
using ck::CKErrorCode::permissionFailure;
using ck::CKErrorCode::referenceViolation;
using ck::CKErrorCode::serverRecordChanged;
using ck::CKErrorCode::serverRejectedRequest;
using ck::CKErrorCode::unknownItem;
using ck::CKErrorCode::zoneNotFound;

// A refused save carries copies of both versions, so the caller can merge them.
ck::CKError recordChanged(int code, const ck::Record& stored, const ck::Record& sent) {
    // Used for both tag failures in save, so serverRejectedRequest and serverRecordChanged both
    // carry the stored version and the sent one under the two record keys.
    return ck::CKError(code, {
                                 {ck::kRecordChangedErrorServerRecordKey, copyRecord(stored)},
                                 {ck::kRecordChangedErrorClientRecordKey, copyRecord(sent)},
                             });
}

bool grantsWrite(const ck::Share& share) {
    // Write is granted by a public readWrite permission or by the current user's own participant
    // having readWrite. A share without a current-user participant, and with a lesser public
    // permission, refuses.
    if (share.publicPermission() == ck::ParticipantPermission::readWrite) return true;
    const auto me = share.currentUserParticipant();
    return me && me->permission == ck::ParticipantPermission::readWrite;
}

const ck::RecordValue* fieldValue(const ck::Record& record, const std::string& key) {
    // Plain values are tried first, then encrypted ones, so a key from allKeys resolves in either
    // store.
    const ck::RecordValue* value = record.value(key);
    return value ? value : record.encryptedValue(key);
}

bool isFailure(const RecordResult& result) {
    return std::holds_alternative<ResultError>(result);
}

bool isFailure(const DeletionResult& result) {
    // A successful deletion is stored as nullopt, so any held value is an error.
    return result.has_value();
}

}  // namespace

RecordModification::RecordModification(Database database,
                                       const std::vector<std::shared_ptr<ck::Record>>& saving,
                                       const std::vector<ck::RecordID>& deleting)
    : db_(database),
      saving_(saving),
      deleting_(deleting),
      deletingIDs_(deleting.begin(), deleting.end()) {
    // The ID sets are built before anything runs, so save and remove can ask whether an ID is
    // saved or deleted anywhere in the request, whatever its position.
    for (const auto& record : saving_) {
        savingIDs_.insert(record->recordID());
        // A new share passes save's first check when a record in this request names it. For
        // example, a new record R with share S saved together with S lets S through.
        if (const auto& share = record->share()) sharedBySaving_.insert(share->recordID());
    }
}

ModifyRecordsResult RecordModification::apply(bool atomically) {
    // Records are never changed once stored, so a copy of the map is a full snapshot. Only
    // an atomic request can need it: copying every stored record for any other request cost
    // the database's size per request.
    std::optional<foundation::OrderedMap<ck::RecordZoneID, MockCloudDatabase::Zone>> snapshot;
    if (atomically) snapshot = db_.state.storage;
    // Tombstones are only appended, so this count marks where this request's tombstones begin for
    // settleAtomically.
    const std::size_t tombstonesBefore = db_.state.deletedRecords.size();
    for (const auto& record : saving_) save(*record);
    for (const auto& recordID : deleting_) remove(recordID);
    if (snapshot) settleAtomically(*snapshot, tombstonesBefore);
    return std::move(result_);
}

void RecordModification::save(const ck::Record& record) {
    const auto& recordID = record.recordID();
    const auto fail = [&](ck::CKError error) {
        result_.saveResults.insertOrAssign(recordID, ResultError(std::move(error)));
    };
    // Shares are told apart by dynamic type. A share skips the shared-database rule and must
    // instead be stored already or named by a saved record.
    const bool isShare = dynamic_cast<const ck::Share*>(&record) != nullptr;
    const auto* stored = db_.state.storedRecord(recordID);
    if (isShare) {
        if (!stored && !sharedBySaving_.contains(recordID))
            return fail(ck::CKError(invalidArguments));
    } else if (db_.scope == ck::DatabaseScope::sharedDatabase && !record.parent() &&
               !record.share()) {
        return fail(ck::CKError(permissionFailure));
    }
    if (!db_.state.storage.contains(recordID.zoneID())) return fail(ck::CKError(zoneNotFound));

    const auto& tag = record.recordChangeTag();
    if (stored) {
        if (!tag) return fail(recordChanged(serverRejectedRequest, *stored->record, record));
        // Tags are compared as text against the decimal form of the stored int64. For example,
        // stored tag 7 needs "7"; "07" fails with serverRecordChanged.
        if (*tag != std::to_string(stored->changeTag)) {
            return fail(recordChanged(serverRecordChanged, *stored->record, record));
        }
    } else if (tag) {
        return fail(ck::CKError(unknownItem));
    }
    saveOneRecord(record, stored);
}

void RecordModification::saveOneRecord(const ck::Record& record,
                                       const MockCloudDatabase::StoredRecord* stored) {
    const auto& recordID = record.recordID();
    const auto fail = [&](int code) {
        result_.saveResults.insertOrAssign(recordID, ResultError(ck::CKError(code)));
    };
    const auto& parent = record.parent();
    // A parent counts as present if it is stored or saved anywhere in the request, so a child may
    // come before its parent in saving.
    if (parent && !db_.state.storedRecord(parent->recordID()) &&
        !savingIDs_.contains(parent->recordID())) {
        return fail(referenceViolation);
    }
    // Only non-share records are checked. A root share that is being saved in this request does
    // not block.
    if (!dynamic_cast<const ck::Share*>(&record)) {
        const ck::Share* share = storedShare(rootRecord(record));
        if (share && !savingIDs_.contains(share->recordID()) && !grantsWrite(*share)) {
            return fail(permissionFailure);
        }
    }

    // The stored copy is written first, then its asset bytes are captured, and the result holds
    // its own copyRecord of the stored version.
    const auto copy = store(record, stored);
    captureAssets(*copy);
    result_.saveResults.insertOrAssign(recordID, copyRecord(*copy));

    // Saving a child changes its parent on the server: a caller holding the parent's old
    // tag must merge before it saves the parent, and readers see the parent as changed.
    if (parent && !savingIDs_.contains(parent->recordID())) {
        if (const auto* storedParent = db_.state.storedRecord(parent->recordID())) {
            store(*storedParent->record, storedParent);
        }
    }
}

std::shared_ptr<const ck::Record> RecordModification::store(
    const ck::Record& record, const MockCloudDatabase::StoredRecord* stored) {
    // Each store takes a new change tag. For example, saving a child whose parent is stored and
    // not in the request uses two tags.
    const auto copy = copyRecord(record);
    const std::int64_t changeTag = db_.state.nextChangeTag();
    const auto date = db_.state.nextModificationDate(db_.now());
    const std::optional<foundation::Date> created =
        stored ? stored->record->creationDate() : std::nullopt;
    copy->setRecordChangeTag(std::to_string(changeTag));
    copy->setModificationDate(date);
    copy->setCreationDate(created ? *created : date);
    // `record` may be the very copy being replaced: only `copy` is used from here on.
    auto* zone = db_.state.storage.find(copy->recordID().zoneID());
    zone->records.insertOrAssign(copy->recordID(),
                                 MockCloudDatabase::StoredRecord{copy, changeTag});
    return copy;
}

void RecordModification::captureAssets(const ck::Record& copy) {
    for (const auto& key : copy.allKeys()) {
        const ck::Asset* asset = fieldValue(copy, key)->asAsset();
        if (!asset || !asset->fileURL()) continue;
        const MockCloudDatabase::AssetID assetID{copy.recordID(), key};
        // Only the first touch of a field in this request is remembered, so a rollback returns to
        // the bytes from before the request, even when a record is saved twice.
        if (!assetsBefore_.contains(assetID)) {
            const auto before = db_.state.assets.find(assetID);
            assetsBefore_.emplace(assetID, before == db_.state.assets.end()
                                               ? std::nullopt
                                               : std::optional(before->second));
        }
        try {
            db_.state.assets.insert_or_assign(assetID, db_.dataManager.load(*asset->fileURL()));
        } catch (...) {
            // An unreadable file loses only that field's bytes; the save goes through.
            db_.state.assets.erase(assetID);
        }
    }
}

const ck::Record& RecordModification::rootRecord(const ck::Record& record) const {
    // A parent cycle (or a record naming itself) ends the walk where it closes.
    std::unordered_set<ck::RecordID> seen{record.recordID()};
    const ck::Record* current = &record;
    // The first step uses the parent named by the record as sent; later steps use stored records.
    // The walk stops at a parent that is not stored. For example, A→B→A: B joins seen, then A is
    // already seen, so the root is B.
    while (const auto& parent = current->parent()) {
        const auto* stored = db_.state.storedRecord(parent->recordID());
        if (!stored || !seen.insert(parent->recordID()).second) break;
        current = stored->record.get();
    }
    return *current;
}

const ck::Share* RecordModification::storedShare(const ck::Record& root) const {
    const auto& share = root.share();
    if (!share) return nullptr;
    const auto* zone = db_.state.storage.find(root.recordID().zoneID());
    const auto* stored = zone ? zone->records.find(share->recordID()) : nullptr;
    // Only a stored record at the share's ID in the root's zone counts, and only if it is really a
    // Share. A share that exists only in this request gives null.
    return stored ? dynamic_cast<const ck::Share*>(stored->record.get()) : nullptr;
}

void RecordModification::remove(const ck::RecordID& recordID) {
    auto* zone = db_.state.storage.find(recordID.zoneID());
    if (!zone) {
        result_.deleteResults.insertOrAssign(recordID, ResultError(ck::CKError(zoneNotFound)));
        return;
    }
    // Every record of the zone is scanned for each deletion. A child that is also deleted in this
    // request does not block, whatever its place in deleting_.
    for (const auto& [childID, child] : zone->records) {
        const auto& parent = child.record->parent();
        if (parent && parent->recordID() == recordID && !deletingIDs_.contains(childID)) {
            result_.deleteResults.insertOrAssign(recordID,
                                                 ResultError(ck::CKError(referenceViolation)));
            return;
        }
    }
    const auto removed = zone->records.erase(recordID);
    // Success is recorded even when the ID was not stored; only an actual removal leaves a
    // tombstone.
    result_.deleteResults.insertOrAssign(recordID, std::nullopt);
    if (!removed) return;
    addTombstone(*removed->record);
    if (db_.scope == ck::DatabaseScope::sharedDatabase &&
        dynamic_cast<const ck::Share*>(removed->record.get()) &&
        recordID.zoneID().ownerName() == ck::kCurrentUserDefaultName) {
        // The share is passed as both arguments, so the first level removes the records shared by
        // it or parented by it.
        removeRecordsOfShare(recordID, recordID);
    }
}

void RecordModification::removeRecordsOfShare(const ck::RecordID& shareID,
                                              const ck::RecordID& memberID) {
    auto* zone = db_.state.storage.find(shareID.zoneID());
    if (!zone) return;
    for (const auto& candidateID : zone->records.keys()) {
        // A record that a deeper step already removed has its result and tombstone.
        const auto* candidate = zone->records.find(candidateID);
        if (!candidate) continue;
        const auto record = candidate->record;
        const bool sharedByMember = record->share() && record->share()->recordID() == memberID;
        const bool childOfMember = record->parent() && record->parent()->recordID() == memberID;
        if (!sharedByMember && !childOfMember) continue;
        // The record is erased before the recursion, so each record is removed at most once and a
        // parent cycle ends. For example, share S, root R with share S, and child C under R: R
        // goes at level S, recursion on R removes C, and the outer loop then skips C.
        zone->records.erase(candidateID);
        result_.deleteResults.insertOrAssign(candidateID, std::nullopt);
        addTombstone(*record);
        removeRecordsOfShare(shareID, candidateID);
    }
}

void RecordModification::addTombstone(const ck::Record& removed) {
    // Each tombstone takes its own change tag from the same counter as saves.
    db_.state.deletedRecords.push_back(MockCloudDatabase::Tombstone{
        removed.recordID(), removed.recordType(), db_.state.nextChangeTag()});
}

void RecordModification::settleAtomically(
    const foundation::OrderedMap<ck::RecordZoneID, MockCloudDatabase::Zone>& snapshot,
    std::size_t tombstonesBefore) {
    foundation::OrderedSet<ck::RecordZoneID> zoneIDs;
    // Only zones named by the request are settled, in first-named order.
    for (const auto& record : saving_) zoneIDs.insert(record->recordID().zoneID());
    for (const auto& recordID : deleting_) zoneIDs.insert(recordID.zoneID());

    for (const auto& zoneID : zoneIDs) {
        const auto inZone = [&](const ck::RecordID& recordID) {
            return recordID.zoneID() == zoneID;
        };
        bool failed = false;
        // Any failed save or deletion in the zone fails it. For example, with save a ok, save b
        // serverRecordChanged and delete c ok, a and c become batchRequestFailed and b keeps its
        // own error.
        for (const auto& [recordID, result] : result_.saveResults) {
            failed = failed || (inZone(recordID) && isFailure(result));
        }
        for (const auto& [recordID, result] : result_.deleteResults) {
            failed = failed || (inZone(recordID) && isFailure(result));
        }
        if (!failed) continue;

        const ResultError batchFailed(ck::CKError{batchRequestFailed});
        for (const auto& recordID : result_.saveResults.keys()) {
            auto& result = *result_.saveResults.find(recordID);
            if (inZone(recordID) && !isFailure(result)) result = batchFailed;
        }
        for (const auto& recordID : result_.deleteResults.keys()) {
            auto& result = *result_.deleteResults.find(recordID);
            if (inZone(recordID) && !isFailure(result)) result = batchFailed;
        }

        auto* zone = db_.state.storage.find(zoneID);
        // A zone that does not exist has only results to mark; there is nothing to restore.
        if (!zone) continue;
        const auto* before = snapshot.find(zoneID);
        // Replacing the whole record map undoes, in this zone, the saves, the parent touches, the
        // deletions and the cascades together.
        zone->records = before ? before->records : decltype(zone->records){};
        // A fetch of a restored record must not hand out the bytes of the save undone.
        for (const auto& [assetID, bytes] : assetsBefore_) {
            if (!inZone(assetID.recordID)) continue;
            if (bytes) {
                db_.state.assets.insert_or_assign(assetID, *bytes);
            } else {
                db_.state.assets.erase(assetID);
            }
        }
        // The request's deletions in this zone did not happen: their tombstones would
        // make readers delete records the zone still holds.
        auto& tombstones = db_.state.deletedRecords;
        // Recomputed for each zone, because the erase for an earlier zone invalidates iterators.
        // Tombstones from before the request, and from this request in other zones, are kept in
        // their order.
        const auto ours = tombstones.begin() + static_cast<std::ptrdiff_t>(tombstonesBefore);
        tombstones.erase(
            std::remove_if(ours, tombstones.end(),
                           [&](const auto& tombstone) { return inZone(tombstone.recordID); }),
            tombstones.end());
    }
}

}  // namespace tessmoor
