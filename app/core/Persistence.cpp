/*
 * Records the agent's lock state in the database. makePersistSnapshot builds a session row and an
 * event row from the state. persistSnapshot wraps the write in an effect that waits for its turn,
 * writes in one transaction and reports the outcome as an action. writeSnapshot upserts the
 * session and then, by change code, inserts an event, heals the newest one or adds none.
 * pruneLockEvents trims the event table first by age, then by count.
 */
#include "app/core/Persistence.h"

#include "app/core/Identity.h"
#include "app/core/Startup.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "tessmoor/database/StatementOperations.h"

namespace quorvane {
namespace {

constexpr double kPruneAge = 31536000;  // 365 days of 86400 seconds

// These are the columns an upsert overwrites; the id is the conflict target, so an existing
// session keeps its key and takes every other value.
const std::vector<std::string>& sessionUpdateColumns() {
    static const std::vector<std::string> columns = {"deviceName", "localUser",   "state",
                                                     "updatedAt",  "heartbeatAt", "helperVersion"};
    return columns;
}

void insertEvent(db::Database& db, const LockEvent& event) {
    tessmoor::executeStatement(db, sql::Insert(LockEvent::tableDescription()).record(event));
}

}  // namespace

// The count limit covers every device and user together: the 10000 events with the latest
// occurredAt stay, whoever wrote them.
const char* const kKeepNewestLockEventsSQL =
    "DELETE FROM \"lockEvents\" WHERE \"id\" NOT IN (\n"
    "    SELECT \"id\" FROM \"lockEvents\" ORDER BY \"occurredAt\" DESC LIMIT 10000\n"
    ")";

PersistSnapshot makePersistSnapshot(const AppState& state, ChangeCode code,
                                    const std::function<foundation::Date()>& now,
                                    const std::function<foundation::UUID()>& uuid) {
    const auto info = foundation::dependency<SystemInfoKey>();
    const std::string user = localUserName();
    const std::string state_text(rawValue(state.lockState));
    // The id joins the device id and the local user with "::", so each local user of one device
    // has its own session row.
    MacSession session{
        deviceID() + "::" + user, deviceName(info), user, state_text, state.stateChangedAt, now(),
        appVersion(info)};
    // The event gets a new uppercased UUID as its id and is dated when the state changed, not when
    // it is written.
    LockEvent event{uuid().uppercaseString(), deviceName(info), user, state_text,
                    state.stateChangedAt};
    return {std::move(session), std::move(event), code, state.hasPublished};
}

arch::Effect<AppAction> persistSnapshot(const std::shared_ptr<db::DatabaseWriter>& database,
                                        foundation::TurnSequence& order, PersistSnapshot snapshot,
                                        std::shared_ptr<PersistReporting> reporting) {
    // The snapshot holds only the state's stored text, so asleep is found by comparing with the
    // raw value.
    const bool asleep = snapshot.session.state == rawValue(LockState::sleeping);
    // Called once the write is over either way: the desktop holds the machine awake only
    // until then.
    const auto writeEnded = [reporting, asleep] {
        if (asleep && reporting->asleepWritten) reporting->asleepWritten();
    };
    return arch::Effect<AppAction>::run(
        [database, turn = order.take(), snapshot = std::move(snapshot), reporting, writeEnded](
            const arch::Send<AppAction>& send, std::stop_token token) {
            // The turn is finished on both paths, before the error is rethrown to the failure
            // handler, so a failing write never blocks the effects queued after it.
            try {
                turn->wait(token);
                database->write([&](db::Database& db) {
                    writeSnapshot(db, snapshot.session, snapshot.code, snapshot.event,
                                  snapshot.hasPublished);
                });
            } catch (...) {
                turn->finish();
                throw;
            }
            turn->finish();
            // Clearing the flag after a success lets the next failure be logged again.
            reporting->failing = false;
            writeEnded();
            send(actions::PersistResult{true});
        },
        [reporting, writeEnded](std::exception_ptr error, const arch::Send<AppAction>& send) {
            // exchange returns the old value, so only the first failure of a run logs; later
            // failures find the flag already set.
            if (!reporting->failing.exchange(true))
                agentLogger().error("Failed to record the lock state: " +
                                    foundation::describe(error));
            writeEnded();
            send(actions::PersistResult{false});
        });
}

void writeSnapshot(db::Database& db, const MacSession& session, ChangeCode code,
                   const LockEvent& event, bool hasPublished) {
    tessmoor::executeStatement(
        db, sql::Insert(MacSession::tableDescription())
                .record(session)
                .onConflictDoUpdate({"id"}, sql::excludedAssignments(sessionUpdateColumns())));
    // A heartbeat before the first publish writes only the session row.
    switch (code) {
        case ChangeCode::firstPublish:
            healLatestEvent(db, event);
            return;
        case ChangeCode::changed:
            insertEvent(db, event);
            return;
        case ChangeCode::heartbeat:
            if (hasPublished) healLatestEvent(db, event);
            return;
    }
}

void healLatestEvent(db::Database& db, const LockEvent& event) {
    const auto newest = db.fetchOne(
        "SELECT \"state\" FROM \"lockEvents\" WHERE \"deviceName\" = ? AND \"localUser\" = ? "
        "ORDER BY \"occurredAt\" DESC LIMIT 1",
        {db::DatabaseValue(event.deviceName), db::DatabaseValue(event.localUser)});
    // No stored event, or a state that is not text, counts as different and inserts the event.
    const auto* state = newest ? std::get_if<std::string>(&newest->storage()) : nullptr;
    if (state && *state == event.state) return;
    insertEvent(db, event);
}

void pruneLockEvents(db::Database& db, foundation::Date date) {
    // Age pruning runs first, so the count limit applies only to events newer than the cutoff.
    const foundation::Date cutoff = date.addingTimeInterval(-kPruneAge);
    const auto& table = LockEvent::tableDescription();
    tessmoor::executeStatement(db, sql::Delete(table).where(table.columnReference("occurredAt") +
                                                            sql::QueryFragment(" < ") +
                                                            sql::QueryFragment::bound(cutoff)));
    db.execute(kKeepNewestLockEventsSQL);
}

}  // namespace quorvane
