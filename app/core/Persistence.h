#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/core/AgentRecords.h"
#include "app/core/AppState.h"
#include "platform/arch/Effect.h"
#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/TurnSequence.h"
#include "platform/foundation/UUID.h"

namespace quorvane {

// What a persist write does, as the reducer decides it.
enum class ChangeCode {
    // The first state after launch: session row, and an event only when the newest stored
    // event of this device and user says otherwise. A restart while nothing changed adds
    // nothing; a change while the agent was down is recorded at once.
    firstPublish = 0,
    changed = 1,    // a new state: session row and a new event
    heartbeat = 2,  // session row, and the heal when the state has been published
};

// What every persist of one reducer shares: the desktop's wish to hear when the asleep
// state's write is over, and whether the last write failed (so a run of failures is
// logged once).
struct PersistReporting {
    std::function<void()> asleepWritten;
    std::atomic<bool> failing{false};
};

// The rows of one persist, built on the main executor from the state after the action.
struct PersistSnapshot {
    MacSession session;
    LockEvent event;
    ChangeCode code;
    bool hasPublished;
};

// Builds both rows from `state`, the identity dependencies, `now` (the session's
// heartbeat) and `uuid` (the event's id).
PersistSnapshot makePersistSnapshot(const AppState& state, ChangeCode code,
                                    const std::function<foundation::Date()>& now,
                                    const std::function<foundation::UUID()>& uuid);

// The persist effect: one write transaction, then persistResult(true), or
// persistResult(false) when the write throws; the first failure after a success is logged
// at error level. Once a snapshot of the asleep state has been written (or failed to),
// `reporting.asleepWritten` is called from the effect's thread.
//
// Each effect takes its turn in `order` when it is made, on the main executor, and writes
// only after the effects made before it have written: their threads race to the writer,
// and a heartbeat snapshot that won such a race over a newer change would overwrite it.
arch::Effect<AppAction> persistSnapshot(const std::shared_ptr<db::DatabaseWriter>& database,
                                        foundation::TurnSequence& order, PersistSnapshot snapshot,
                                        std::shared_ptr<PersistReporting> reporting);

// Inside a write transaction: upsert the session, then insert or heal the event.
void writeSnapshot(db::Database& db, const MacSession& session, ChangeCode code,
                   const LockEvent& event, bool hasPublished);

// Inserts `event` unless the newest stored event of the same device and user already has
// its state. Events of other computers arrive by synchronization and must not count:
// comparing with them would add a duplicate on every heartbeat.
void healLatestEvent(db::Database& db, const LockEvent& event);

// Deletes events older than 365 days before `date`, then keeps the 10000 newest.
void pruneLockEvents(db::Database& db, foundation::Date date);

// The keep-newest statement, exactly as run.
extern const char* const kKeepNewestLockEventsSQL;

}  // namespace quorvane
