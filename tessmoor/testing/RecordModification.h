#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/Date.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/testing/MockCloudDatabase.h"

namespace tessmoor {

// One request to save and delete records, applied to the state of an in-memory database
// while its state lock is held.
//
// The saves run first, in request order, then the deletions; a record both saved and
// deleted is saved and then deleted. Each item succeeds or fails on its own, and its
// result goes under its record ID (a later result for the same ID replaces the earlier
// one in place). A save is checked in this order: a share must be stored already or be
// named as share by a record of the request (else invalidArguments); in the shared
// database a record needs a parent or a share (else permissionFailure); its zone must
// exist (zoneNotFound); then the change tags: a stored record must be replaced by a save
// that presents its tag (none: serverRejectedRequest, another: serverRecordChanged), and
// a record that is not stored must present none (unknownItem). A save that passes needs
// its parent stored or in the request (referenceViolation), and write permission from the
// share of its root record unless that share is saved in the same request
// (permissionFailure). The stored copy gets the next change tag, a modification date
// (the creation date on its first save), and the bytes of its asset files; a stored
// parent that is not saved in the request gets a new tag too, since its children changed.
//
// A deletion needs its zone (zoneNotFound) and every stored child in the request
// (referenceViolation); it leaves a tombstone carrying a new change tag, and an ID that is
// not stored succeeds and changes nothing. Deleting, in the shared database, a share of a
// zone of the current user removes its root record and everything below it, each with a
// result and a tombstone.
//
// An atomic request then settles zone by zone: in a zone where any item failed, every
// success becomes batchRequestFailed and the zone's records and the request's tombstones
// in it go back to what they were, with the asset bytes of those records. The change-tag
// counter and the dates are never rolled back.
class RecordModification {
public:
    // The database the request is applied to; everything is borrowed for the duration of
    // `apply`.
    struct Database {
        MockCloudDatabase::State& state;
        ck::DatabaseScope scope;
        const DataManager& dataManager;
        const std::function<foundation::Date()>& now;
    };

    RecordModification(Database database, const std::vector<std::shared_ptr<ck::Record>>& saving,
                       const std::vector<ck::RecordID>& deleting);

    ModifyRecordsResult apply(bool atomically);

private:
    void save(const ck::Record& record);
    void saveOneRecord(const ck::Record& record, const MockCloudDatabase::StoredRecord* stored);
    void remove(const ck::RecordID& recordID);
    void removeRecordsOfShare(const ck::RecordID& shareID, const ck::RecordID& memberID);
    void settleAtomically(
        const foundation::OrderedMap<ck::RecordZoneID, MockCloudDatabase::Zone>& snapshot,
        std::size_t tombstonesBefore);

    const ck::Record& rootRecord(const ck::Record& record) const;
    const ck::Share* storedShare(const ck::Record& root) const;
    // Stores a copy of `record` under the next change tag and the next date, with the
    // creation date of `stored` (or the new date for a first save); returns the stored
    // copy. Asset bytes are the caller's business: a touched parent keeps those it had.
    std::shared_ptr<const ck::Record> store(const ck::Record& record,
                                            const MockCloudDatabase::StoredRecord* stored);
    void captureAssets(const ck::Record& copy);
    void addTombstone(const ck::Record& removed);

    Database db_;
    const std::vector<std::shared_ptr<ck::Record>>& saving_;
    const std::vector<ck::RecordID>& deleting_;
    std::unordered_set<ck::RecordID> savingIDs_;
    std::unordered_set<ck::RecordID> deletingIDs_;
    // The share references of the records saved.
    std::unordered_set<ck::RecordID> sharedBySaving_;
    // The bytes each asset field touched by this request had before it (none: no bytes),
    // for a zone that goes back to what it was.
    std::unordered_map<MockCloudDatabase::AssetID, std::optional<std::vector<std::uint8_t>>,
                       MockCloudDatabase::AssetIDHash>
        assetsBefore_;
    ModifyRecordsResult result_;
};

}  // namespace tessmoor
