#pragma once

#include "platform/cloudkit/AccountChangeType.h"
#include "platform/cloudkit/SyncEngineStateSerialization.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"

// The handlings of the events that concern an engine as a whole rather than its records: a
// new saved state, and a change of the account the private database belongs to.
namespace tessmoor {

// Saves `stateSerialization` as the state of `syncEngine`'s database scope, in one write of
// the engine's user database, whether or not `syncEngine` still runs: the state is the
// engine's own word on where it stands. A failure is reported as "Tessmoor CloudKit Failure"
// with the error (a cancellation is not); the row saved before stays. Never throws.
void handleStateUpdate(SyncEngine& engine,
                       const ck::SyncEngineStateSerialization& stateSerialization,
                       SyncEngineProtocol& syncEngine);

// Follows a change of the account, reported by `syncEngine`; only the running private engine
// of `engine` speaks for the account, so a report of any other engine, or while stopped, is
// ignored. Sign-in: queues the save of the default zone, sends again what the server never
// returned (a failure of that write is reported with the error alone), then tells the
// delegate. Sign-out and switch: the delegate decides; without one the local data is erased
// and the engine starts again (a failure is reported as "Tessmoor CloudKit Failure").
//
// The erase drops the pair that holds `syncEngine`: the handling keeps both `syncEngine` and
// `engine` alive until it returns, and holds no lock of the engine meanwhile. Blocks; never
// throws.
void handleAccountChange(SyncEngine& engine, const ck::AccountChangeType& changeType,
                         SyncEngineProtocol& syncEngine);

}  // namespace tessmoor
