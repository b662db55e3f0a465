#pragma once

#include <memory>
#include <string>

#include <QDBusConnection>

#include "app/core/LockMonitor.h"
#include "platform/foundation/MainExecutor.h"

namespace quorvane {

// Where the lock monitor's desktop signals come from.
struct DesktopSessionOptions {
    QDBusConnection systemBus;   // systemd-logind
    QDBusConnection sessionBus;  // the screensaver services
    std::string sessionId;       // empty: the caller's own session

    // The system and session buses and $XDG_SESSION_ID. Needs the QCoreApplication.
    static DesktopSessionOptions live();
};

// The lock monitor's live environment: two new notification centers fed by the session's
// D-Bus signals, the login-session dictionary read from logind, repeating timers of the Qt
// event loop, and `main` (the Qt event loop's executor). Make it on the main thread; the
// signal source lives as long as any copy of the environment.
LockMonitorEnvironment makeDesktopLockMonitorEnvironment(
    std::shared_ptr<foundation::MainExecutor> main, DesktopSessionOptions options);

}  // namespace quorvane
