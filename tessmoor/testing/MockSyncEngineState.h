#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <vector>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineStateProtocol.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/foundation/OrderedSet.h"
#include "tessmoor/testing/MockCloudDatabase.h"

namespace tessmoor {

// The state of one in-memory sync engine: the record and zone changes waiting to be sent,
// each set in the order its changes were first added, no two equal, and the engine's fetch
// marks. Each of the three has a recursive lock of its own, taken once per call and never
// while anything else is called, so every member may be called from any thread, the
// database writer's included.
class MockSyncEngineState final : public ck::SyncEngineStateProtocol {
public:
    // `creationSite` records the code that made the state; nothing reads it back but logs.
    explicit MockSyncEngineState(
        std::source_location creationSite = std::source_location::current());

    std::vector<ck::PendingRecordZoneChange> pendingRecordZoneChanges() const override;
    // How many record changes are pending, without listing them.
    std::size_t pendingRecordZoneChangeCount() const;
    std::vector<ck::PendingDatabaseChange> pendingDatabaseChanges() const override;
    // A change already pending keeps its place.
    void add(const std::vector<ck::PendingRecordZoneChange>& changes) override;
    // Changes that are not pending are ignored; the rest keep their order.
    void remove(const std::vector<ck::PendingRecordZoneChange>& changes) override;
    std::optional<std::uint64_t> pendingRecordZoneChangesRevision() const override;
    bool isPending(const ck::PendingRecordZoneChange& change) const override;
    void add(const std::vector<ck::PendingDatabaseChange>& changes) override;
    void remove(const std::vector<ck::PendingDatabaseChange>& changes) override;

    // Empties the pending zone changes, then the pending record changes.
    void removePendingChanges();

    // Per zone, the greatest change tag (of a record or a deletion) this engine's fetches
    // have handed out; 0 for a zone it has fetched nothing from.
    MockCloudDatabase::FetchMarks fetchMarks() const;
    std::int64_t fetchMark(const ck::RecordZoneID& zoneID) const;
    // Raises each given zone's mark to the given tag; a mark never goes down, so two
    // fetches that finish out of order leave the later tag.
    void raiseFetchMarks(const MockCloudDatabase::FetchMarks& marks);

    const std::source_location& creationSite() const { return creationSite_; }

private:
    foundation::LockIsolated<MockCloudDatabase::FetchMarks> fetchMarks_;
    // The pending record changes, and how many times they have changed.
    struct PendingRecordZoneChanges {
        foundation::OrderedSet<ck::PendingRecordZoneChange> changes;
        std::uint64_t revision = 0;
    };

    foundation::LockIsolated<PendingRecordZoneChanges> pendingRecordZoneChanges_;
    foundation::LockIsolated<foundation::OrderedSet<ck::PendingDatabaseChange>>
        pendingDatabaseChanges_;
    const std::source_location creationSite_;
};

}  // namespace tessmoor
