/*
 * Implements the agent's reducer, which turns each of the eight actions into state changes plus an
 * effect. The Task action starts four long-running, cancellable effects: the lock monitor, the
 * heartbeat, pruning and the iCloud check. These effects send actions back into the reducer. Lock
 * changes and heartbeats persist a snapshot of the state. Every persist goes through persistOrder_
 * and persistReporting_, which are shared pointers, so every copy of the feature captured by an
 * effect uses the same order and reporting state. Dependencies are resolved once, in the
 * constructor.
 */
#include "app/core/AppFeature.h"

#include <chrono>
#include <utility>

#include "app/core/Persistence.h"
#include "app/core/Startup.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "tessmoor/database/DefaultDatabase.h"

namespace quorvane {
namespace {

using Effect = arch::Effect<AppAction>;
using Send = arch::Send<AppAction>;

// Converts fractional seconds to nanoseconds, truncating toward zero. For example,
// kHeartbeatInterval 45 becomes 45,000,000,000 ns and kICloudRetryInterval 2 becomes 2,000,000,000
// ns.
std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(value));
}

// Drops whatever the operation threw; nothing is sent back.
void dropError(std::exception_ptr, const Send&) {}

// Merges several lambdas into one visitor, so std::visit can pick the lambda whose parameter
// matches the action's alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide that lets Overloaded{...} deduce its bases from the lambdas passed in.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The default terminate only logs. Nothing ends the process unless another value is installed.
TerminateApplicationKey::Value TerminateApplicationKey::liveValue() {
    return [] {
        agentLogger().error("Quit was asked for, but no application is running that could end.");
    };
}

// Every dependency is read once, here. A dependency value changed later has no effect on an
// existing feature.
AppFeature::AppFeature()
    : clock_(foundation::dependency<foundation::ClockKey>()),
      now_(foundation::dependency<foundation::DateNowKey>()),
      database_(foundation::dependency<tessmoor::DefaultDatabaseKey>()),
      syncEngine_(foundation::dependency<DefaultSyncEngineKey>()),
      iCloud_(foundation::dependency<ICloudClientKey>()),
      lockMonitor_(foundation::dependency<LockMonitorClientKey>()),
      loginItem_(foundation::dependency<LoginItemClientKey>()),
      notificationCenter_(foundation::dependency<arch::NotificationCenterKey>()),
      terminate_(foundation::dependency<TerminateApplicationKey>()),
      main_(foundation::dependency<foundation::MainExecutorKey>()),
      uuid_(foundation::dependency<foundation::UUIDGeneratorKey>()) {
    // Stored on the shared reporting object, so every copy that persists a snapshot sees the same
    // callback.
    persistReporting_->asleepWritten = foundation::dependency<AsleepWrittenKey>();
}

AppState AppFeature::initialState(bool syncEnabled, std::optional<std::string> notRecordingCause) {
    AppState state;
    state.syncEnabled = syncEnabled;
    state.notRecordingCause = std::move(notRecordingCause);
    return state;
}

Effect AppFeature::reduce(AppState& state, const AppAction& action) const {
    return std::visit(
        Overloaded{
            [&](const actions::ICloudStatusResponse& a) {
                state.iCloudAvailable = a.available;
                return Effect::none();
            },
            [&](const actions::LockStateChanged& a) {
                // Repeats are dropped only after the first publish. For example, a fresh state is
                // already unlocked, but the first LockStateChanged{unlocked} still persists, with
                // firstPublish.
                if (a.state == state.lockState && state.hasPublished) return Effect::none();
                const ChangeCode code =
                    state.hasPublished ? ChangeCode::changed : ChangeCode::firstPublish;
                state.hasPublished = true;
                state.lockState = a.state;
                // Only a real change moves stateChangedAt; heartbeats leave it alone.
                state.stateChangedAt = now_();
                return persist(state, code);
            },
            [&](const actions::LoginItemToggled& a) {
                state.loginItemEnabled = a.enabled;
                // Copies the client and the flag, so the effect touches neither the reducer nor
                // the action after reduce returns.
                const auto loginItem = loginItem_;
                const bool enabled = a.enabled;
                return Effect::run(
                    [loginItem, enabled](const Send&, std::stop_token) {
                        // The state above is set before the call, and errors are dropped. The next
                        // Task or heartbeat reads the real status back through
                        // refreshLoginItemStatus.
                        enabled ? loginItem.registerApp() : loginItem.unregisterApp();
                    },
                    dropError);
            },
            [&](const actions::PersistResult& a) {
                // A success clears the error time; a failure stamps it with now.
                state.lastSyncErrorAt = a.succeeded ? std::nullopt : std::optional(now_());
                return Effect::none();
            },
            [&](const actions::HeartbeatTicked&) {
                state.lastHeartbeatAt = now_();
                // Runs on every heartbeat, so a login item approved or removed in the system
                // settings shows within one interval.
                refreshLoginItemStatus(state);
                return persist(state, ChangeCode::heartbeat);
            },
            [&](const actions::QuitButtonTapped&) {
                // Terminate is posted to the main executor, as TerminateApplicationKey expects,
                // and is not called on the effect's thread.
                return Effect::run([main = main_, terminate = terminate_](
                                       const Send&, std::stop_token) { main->post(terminate); });
            },
            [&](const actions::ResetSyncButtonTapped&) {
                return Effect::run(
                    [engine = syncEngine_](const Send&, std::stop_token token) {
                        // Without a sync engine the button does nothing. The stop token lets
                        // cancellation reach the erase.
                        if (engine) engine->eraseLocalData(token);
                    },
                    dropError);
            },
            [&](const actions::Task&) {
                // Refreshes the status before the effects start. Each effect is tied to its own
                // CancelID, so one can be cancelled without touching the others.
                refreshLoginItemStatus(state);
                return Effect::merge({
                    monitorEffect().cancellable(CancelID::monitor),
                    heartbeatEffect().cancellable(CancelID::heartbeat),
                    pruneEffect(state.notRecordingCause.has_value()).cancellable(CancelID::prune),
                    iCloudEffect().cancellable(CancelID::iCloud),
                });
            },
        },
        action);
}

Effect AppFeature::persist(const AppState& state, ChangeCode code) const {
    // While not recording, start-up has said why, once: every write to the empty stand-in
    // database fails for that same cause.
    if (state.notRecordingCause) persistReporting_->failing = true;
    // The snapshot is built now, from the state as it is after this action, with the feature's
    // clock and UUID source.
    return persistSnapshot(database_, *persistOrder_, makePersistSnapshot(state, code, now_, uuid_),
                           persistReporting_);
}

void AppFeature::refreshLoginItemStatus(AppState& state) const {
    // One read for both flags: two reads could straddle a change and show an impossible pair.
    const LoginItemStatus status = loginItem_.status();
    state.loginItemEnabled = status == LoginItemStatus::enabled;
    // A missing item counts as needing approval, just as an explicit approval request does.
    state.loginItemNeedsApproval =
        status == LoginItemStatus::requiresApproval || status == LoginItemStatus::notFound;
}

Effect AppFeature::monitorEffect() const {
    return Effect::run([lockMonitor = lockMonitor_](const Send& send, std::stop_token token) {
        auto states = lockMonitor.states();
        while (auto state = states.next(token)) send(actions::LockStateChanged{*state});
    });
}

Effect AppFeature::heartbeatEffect() const {
    return Effect::run([clock = clock_](const Send& send, std::stop_token token) {
        // Sleeps before each tick, so the first heartbeat comes one interval after Task, not at
        // once.
        while (!token.stop_requested()) {
            clock->sleep(seconds(kHeartbeatInterval), token);
            send(actions::HeartbeatTicked{});
        }
    });
}

Effect AppFeature::pruneEffect(bool notRecording) const {
    return Effect::run([clock = clock_, database = database_, now = now_, notRecording](
                           const Send&, std::stop_token token) {
        // Like the persists, a run of failures is logged once; while not recording, start-up
        // has already said why every write fails.
        bool failing = notRecording;
        // The first pass runs at once, then one pass each kPruneInterval (3600 s).
        while (!token.stop_requested()) {
            // "Now" of this pass: a cutoff fixed at launch would stop ageing rows out of an
            // agent that runs for longer than the retention.
            const foundation::Date passDate = now();
            try {
                database->write([&](db::Database& db) { pruneLockEvents(db, passDate); });
                // A success re-arms logging. For example, failures on passes 1 and 2, then a
                // success, then a failure on pass 4 log on passes 1 and 4 only.
                failing = false;
            } catch (...) {
                // A failed pass is rolled back; the next one comes in an hour.
                if (!std::exchange(failing, true))
                    agentLogger().error("Failed to prune old lock events: " +
                                        foundation::describe(std::current_exception()));
            }
            clock->sleep(seconds(kPruneInterval), token);
        }
    });
}

Effect AppFeature::iCloudEffect() const {
    return Effect::run([clock = clock_, iCloud = iCloud_, center = notificationCenter_](
                           const Send& send, std::stop_token token) {
        // Subscribed before the first check, so a change during the retries is not lost.
        auto accountChanges = center->notifications(kAccountChangedNotification);
        // The first check counts as check 1. Up to kICloudChecks (6) checks are made, with 5
        // sleeps of 2 s, so about 10 s of waiting before the single response for the initial
        // status.
        bool available = iCloud.isAvailable(token);
        for (int checks = 1; !available && checks < kICloudChecks; ++checks) {
            clock->sleep(seconds(kICloudRetryInterval), token);
            available = iCloud.isAvailable(token);
        }
        send(actions::ICloudStatusResponse{available});
        // Sends one fresh check for each account-change notification, until next reports false.
        while (accountChanges.next(token))
            send(actions::ICloudStatusResponse{iCloud.isAvailable(token)});
    });
}

}  // namespace quorvane
