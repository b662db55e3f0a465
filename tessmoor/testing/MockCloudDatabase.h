#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/foundation/OrderedMap.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/testing/IsolatedWeakVar.h"

namespace tessmoor {

class MockCloudContainer;

// One cloud database held in memory: the cloud that previews and tests run against. It
// keeps zones, records, asset bytes and deletion tombstones, and answers as the server
// does, with its error codes:
//
// - records go only into zones that exist;
// - every stored record carries a change tag, and a save must present the tag of the
//   record it replaces (a new record presents none);
// - a parent reference must name a stored record or a record of the same request;
// - a share decides who may write below its root record, and the shared database takes
//   only records that hang below a parent or a share;
// - a record cannot be deleted while records of its zone that are not deleted with it
//   still name it as parent;
// - a request of 200 items or more is refused whole, as is every request while the
//   container's account is not available;
// - an atomic request succeeds or fails as a whole within each zone.
//
// Failures the caller can bring about are CKErrors (thrown for the request, or per item);
// misuse (no live container, a second attachment, an unsupported save policy or account
// status) stops the process.
//
// A database is attached to exactly one container (MockCloudContainer::make), which owns
// it; the database refers back without ownership. Every operation may be called from any
// thread and runs to its end without waiting for anything but locks: the container's
// account status is read first under the container's locks, then the whole operation runs
// under this database's recursive state lock. These locks come last in the lock order:
// call in holding no engine lock.
class MockCloudDatabase final : public CloudDatabase {
public:
    // Where the bytes of an asset field were kept at save time.
    struct AssetID {
        ck::RecordID recordID;
        std::string key;

        friend bool operator==(const AssetID&, const AssetID&) = default;
    };
    struct AssetIDHash {
        std::size_t operator()(const AssetID& id) const noexcept;
    };

    // A record as the database keeps it: its own copy, never changed once stored (a save
    // stores a new copy), and its change tag as a number. The copy's recordChangeTag() is
    // the decimal text of `changeTag`; only the number is ever ordered.
    struct StoredRecord {
        std::shared_ptr<const ck::Record> record;
        std::int64_t changeTag = 0;
    };

    // A zone that exists, as first saved, with its records in the order they were first
    // stored.
    struct Zone {
        ck::RecordZone zone;
        foundation::OrderedMap<ck::RecordID, StoredRecord> records;
    };

    // A deleted record: its ID, its record type, and the change tag of the deletion, taken
    // from the same counter as the tags of saves.
    struct Tombstone {
        ck::RecordID recordID;
        std::string recordType;
        std::int64_t changeTag = 0;
    };

    // Everything the database stores. Zones in the order they were created, tombstones in
    // the order of deletion. Tombstones stay: each reader keeps its own change-tag cursor
    // (fetchChanges), so every device learns of every deletion.
    struct State {
        std::int64_t lastRecordChangeTag = 0;
        foundation::OrderedMap<ck::RecordZoneID, Zone> storage;
        std::unordered_map<AssetID, std::vector<std::uint8_t>, AssetIDHash> assets;
        std::vector<Tombstone> deletedRecords;
        // The date of the last stored copy; the next one is strictly later.
        std::optional<foundation::Date> lastModificationDate;

        const StoredRecord* storedRecord(const ck::RecordID& recordID) const;
        std::int64_t nextChangeTag() { return ++lastRecordChangeTag; }
        // `now`, or the smallest date after the last one handed out when `now` is not later.
        foundation::Date nextModificationDate(foundation::Date now);
    };

    // A new, empty database of `scope` (private or shared). The data manager that keeps
    // fetched asset files and the clock that dates stored records are those of the
    // current dependencies, taken once here.
    explicit MockCloudDatabase(ck::DatabaseScope scope);

    // Attaches the database to the container that owns it. Stops the process when the
    // database is already attached to a container that is still alive.
    void setContainer(const std::shared_ptr<MockCloudContainer>& container);
    // The container. Stops the process when none was attached or it is gone.
    std::shared_ptr<MockCloudContainer> container() const;

    ck::DatabaseScope databaseScope() const override { return scope_; }

    // A new copy of the stored record, each asset field pointing at a fresh file that holds
    // the bytes read when the record was saved. Throws zoneNotFound, unknownItem, the
    // account errors, or the data manager's error when a file cannot be written.
    std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) override;

    // `record` for each ID, its error as that ID's result. Every field is returned whatever
    // `desiredKeys` says. Throws limitExceeded for 200 IDs or more, and the account errors.
    foundation::OrderedMap<ck::RecordID, RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>& desiredKeys) override;

    // Saves, then deletes, item by item (see RecordModification). Only
    // ifServerRecordUnchanged is supported; another policy stops the process. Throws
    // limitExceeded for 200 items or more, and the account errors; nothing changes then.
    ModifyRecordsResult modifyRecords(const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
                                      const std::vector<ck::RecordID>& recordIDsToDelete,
                                      ck::RecordSavePolicy savePolicy, bool atomically) override;

    // Creates the zones not yet stored (a stored zone keeps its records and its first
    // form), then deletes zones with their records, leaving no tombstones; deleting a
    // zone that does not exist fails that item with zoneNotFound. Throws the account errors.
    ModifyRecordZonesResult modifyRecordZones(
        const std::vector<ck::RecordZone>& zonesToSave,
        const std::vector<ck::RecordZoneID>& zoneIDsToDelete) override;

    // Per zone, the greatest change tag a sync engine's fetches have handed out; a zone
    // without an entry has seen nothing.
    using FetchMarks = std::unordered_map<ck::RecordZoneID, std::int64_t>;
    struct FetchedChanges {
        ck::SyncEngineEvent::FetchedRecordZoneChanges changes;
        // For each zone that handed out anything, the greatest tag handed out.
        FetchMarks marks;
    };

    // What a sync engine whose marks are `marks` has not seen in the zones of `scope`:
    // copies of the records stored with a later tag than their zone's mark, and the
    // deletions with a later tag of records not stored again since, each in storage order.
    // The marks are taken as given: the caller reads
    // its marks before and raises them after, so no lock of the caller is held inside
    // this database's lock. A zone-scoped fetch moves only the marks of its zones.
    FetchedChanges fetchChanges(const ck::FetchChangesOptions::Scope& scope,
                                const FetchMarks& marks) const;

    // A copy of the first stored record, in storage order, whose share reference names
    // `shareID`, in the zone of `shareID`; null when there is none.
    std::shared_ptr<ck::Record> rootRecordCopy(const ck::RecordID& shareID) const;

    // Runs `body` with the state, read-only, under the state lock.
    template <class F>
    decltype(auto) withState(F&& body) const {
        return std::as_const(state_).withValue(std::forward<F>(body));
    }

private:
    // The changes of the zones of `scope` after `markOf(zoneID)`; runs under the state lock.
    template <class MarkOf>
    static FetchedChanges collectChanges(const State& state,
                                         const ck::FetchChangesOptions::Scope& scope,
                                         const MarkOf& markOf);
    // Stops the process unless the container is alive; throws the account errors, and
    // limitExceeded when `itemCount` is 200 or more.
    void checkEntry(std::optional<std::size_t> itemCount = std::nullopt) const;
    std::shared_ptr<ck::Record> storedRecordCopy(const ck::RecordID& recordID) const;
    void materializeAssets(ck::Record& copy) const;

    mutable foundation::LockIsolated<State> state_;
    const ck::DatabaseScope scope_;
    IsolatedWeakVar<MockCloudContainer> container_;
    const std::shared_ptr<DataManager> dataManager_;
    const std::function<foundation::Date()> now_;
};

// The requests of the in-memory cloud take at most this many items.
inline constexpr std::size_t kMockCloudItemLimit = 199;

// A copy of `record`; stops the process when the copy is not a record.
std::shared_ptr<ck::Record> copyRecord(const ck::Record& record);

}  // namespace tessmoor
