#pragma once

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
};

}  // namespace ck
