#pragma once

#include <functional>
#include <memory>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineStateProtocol.h"

namespace tessmoor {

// The states of the running pair of sync engines: one for the private database, one for
// the shared database.
struct RunningStates {
    std::shared_ptr<ck::SyncEngineStateProtocol> privateState;
    std::shared_ptr<ck::SyncEngineStateProtocol> sharedState;
};

// What the change queue needs of the sync engine: where a deletion without a known server
// record goes, and the running engines' states. The SQL functions hold it weakly; once it is
// gone they fail the statement that calls them.
//
// Lock order: the user database's writer, then the engine's lock (held by
// withRunningStates), then a state's own lock. The engine must therefore never wait for the
// writer while it holds its lock.
class ChangeQueueTarget {
public:
    virtual ~ChangeQueueTarget() = default;

    // The zone of the engine's default zone. Any thread.
    virtual ck::RecordZoneID defaultZoneID() const = 0;

    // Calls `body` with the running pair's states, holding the engine's lock for the call so
    // that the pair cannot stop meanwhile; with null while the engine is stopped. `body` must
    // not start the engine or stop it. Any thread.
    virtual void withRunningStates(const std::function<void(const RunningStates*)>& body) = 0;

    // A write of the row of `recordID` that is this device's own (made while the engine does
    // not synchronize) was captured: a save of the row queued before carries it from now on. Called
    // from the capture's SQL function while the firing statement runs, on the writer's thread; the
    // default does nothing.
    virtual void didCaptureLocalWrite(const ck::RecordID& /*recordID*/) {}

    // The all-fields copy a row keeps when it leaves its zone while `sent`, a save of it, is
    // handed over and unanswered: `base` with each column that `sent` dates later, value and
    // time. Null keeps `base` as it is, as the default does. Called from the zone trigger's
    // SQL function while the moving statement runs, on the writer's thread.
    virtual std::shared_ptr<ck::Record> baseWithSentValues(const ck::Record& /*base*/,
                                                           const ck::Record& /*sent*/) const {
        return nullptr;
    }
};

// The state of the engine that holds records of `zoneID`: the private one when the zone
// belongs to the current user, named by ck::kCurrentUserDefaultName exactly (the user's own
// name spelled out is another owner), otherwise the shared one.
const std::shared_ptr<ck::SyncEngineStateProtocol>& engineForZone(const RunningStates& states,
                                                                  const ck::RecordZoneID& zoneID);

}  // namespace tessmoor
