#pragma once

#include <functional>
#include <memory>

#include "app/core/AppState.h"
#include "app/core/ICloudClient.h"
#include "app/core/LockMonitorClient.h"
#include "app/core/LoginItem.h"
#include "app/core/Persistence.h"
#include "app/core/SyncControl.h"
#include "platform/arch/Effect.h"
#include "platform/arch/NotificationCenter.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/TurnSequence.h"
#include "platform/foundation/UUID.h"

namespace quorvane {

// The name under which the cloud layer posts account changes.
inline constexpr const char* kAccountChangedNotification = "CKAccountChangedNotification";

// Ends the application; called on the main executor. The desktop layer installs its
// event loop's quit. Without one there is no application to end: the request is logged
// and the agent goes on (ending the process from under running effects would tear down
// what they still use).
struct TerminateApplicationKey {
    using Value = std::function<void()>;
    static Value liveValue();
};

// Called, from an effect's thread, once the write of the asleep state is over (committed
// or failed). The desktop layer installs what lets the machine go to sleep then; by
// default nothing waits for it.
struct AsleepWrittenKey {
    using Value = std::function<void()>;
    static Value liveValue() { return {}; }
};

// The agent's one reducer. Its fields are its dependencies, resolved when it is made;
// effects capture a copy of the whole value.
class AppFeature {
public:
    // The identifiers of the four long-running effects.
    enum class CancelID { heartbeat, monitor, iCloud, prune };

    static constexpr double kHeartbeatInterval = 45;
    static constexpr double kPruneInterval = 3600;
    static constexpr double kICloudRetryInterval = 2;
    static constexpr int kICloudChecks = 6;

    // Resolves every dependency from the current dependency values.
    AppFeature();

    arch::Effect<AppAction> reduce(AppState& state, const AppAction& action) const;

    // The state a launch starts from; `syncEnabled` is the entitlement test,
    // `notRecordingCause` why start-up could not install the database, if it could not.
    static AppState initialState(bool syncEnabled,
                                 std::optional<std::string> notRecordingCause = std::nullopt);

private:
    void refreshLoginItemStatus(AppState& state) const;
    arch::Effect<AppAction> monitorEffect() const;
    arch::Effect<AppAction> heartbeatEffect() const;
    // `notRecording`: start-up could not install the database (its failures go unlogged).
    arch::Effect<AppAction> pruneEffect(bool notRecording) const;
    arch::Effect<AppAction> persist(const AppState& state, ChangeCode code) const;
    arch::Effect<AppAction> iCloudEffect() const;

    std::shared_ptr<foundation::Clock> clock_;
    std::function<foundation::Date()> now_;
    std::shared_ptr<db::DatabaseWriter> database_;
    std::shared_ptr<SyncControl> syncEngine_;
    ICloudClient iCloud_;
    LockMonitorClient lockMonitor_;
    LoginItemClient loginItem_;
    std::shared_ptr<arch::NotificationCenter> notificationCenter_;
    std::function<void()> terminate_;
    std::shared_ptr<foundation::MainExecutor> main_;
    std::function<foundation::UUID()> uuid_;
    std::shared_ptr<foundation::TurnSequence> persistOrder_ = foundation::TurnSequence::make();
    std::shared_ptr<PersistReporting> persistReporting_ = std::make_shared<PersistReporting>();
};

}  // namespace quorvane
