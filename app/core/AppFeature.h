#pragma once

#include <functional>
#include <memory>

#include "app/core/AppState.h"
#include "app/core/ICloudClient.h"
#include "app/core/LockMonitorClient.h"
#include "app/core/LoginItem.h"
#include "app/core/SyncControl.h"
#include "platform/arch/Effect.h"
#include "platform/arch/NotificationCenter.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/TurnSequence.h"

namespace quorvane {

// The name under which the cloud layer posts account changes.
inline constexpr const char* kAccountChangedNotification = "CKAccountChangedNotification";

// Ends the application. The desktop layer installs its event loop's quit.
struct TerminateApplicationKey {
    using Value = std::function<void()>;
    static Value liveValue();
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

    // The state a launch starts from; `syncEnabled` is the entitlement test.
    static AppState initialState(bool syncEnabled);

private:
    void refreshLoginItemStatus(AppState& state) const;
    arch::Effect<AppAction> monitorEffect() const;
    arch::Effect<AppAction> heartbeatEffect() const;
    arch::Effect<AppAction> pruneEffect(foundation::Date taskDate) const;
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
    std::shared_ptr<foundation::TurnSequence> persistOrder_ = foundation::TurnSequence::make();
};

}  // namespace quorvane
