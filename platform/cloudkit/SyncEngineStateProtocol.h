#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"

namespace ck {

// The state of one sync engine as the sync library sees it: the record and zone changes
// waiting to be sent.
//
// Every member may be called from any thread: from the database writer while a change is
// handed over, and from an event handler's own thread. Adding and removing never fail;
// removing a change that is not pending does nothing. The lists keep the state's own order.
class SyncEngineStateProtocol {
public:
    virtual ~SyncEngineStateProtocol() = default;

    virtual std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const = 0;
    virtual std::vector<PendingDatabaseChange> pendingDatabaseChanges() const = 0;
    virtual void add(const std::vector<PendingRecordZoneChange>& pendingRecordZoneChanges) = 0;
    virtual void remove(const std::vector<PendingRecordZoneChange>& pendingRecordZoneChanges) = 0;
    virtual void add(const std::vector<PendingDatabaseChange>& pendingDatabaseChanges) = 0;
    virtual void remove(const std::vector<PendingDatabaseChange>& pendingDatabaseChanges) = 0;

    // How many times the pending record changes have changed: one for each change added that
    // was not pending and each pending one removed. A reader that keeps its own copy of the
    // list can tell from it whether anything but what it expected has changed since. None
    // when the state does not count.
    virtual std::optional<std::uint64_t> pendingRecordZoneChangesRevision() const {
        return std::nullopt;
    }
    // Whether `change` is pending.
    virtual bool isPending(const PendingRecordZoneChange& change) const {
        const auto pending = pendingRecordZoneChanges();
        return std::find(pending.begin(), pending.end(), change) != pending.end();
    }
};

}  // namespace ck
