#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>

#include "app/core/LockMonitor.h"
#include "platform/foundation/MainExecutor.h"

namespace quorvane {

class SessionSignalSource;

// Where the lock monitor's desktop signals come from.
struct DesktopSessionOptions {
    QDBusConnection systemBus;   // systemd-logind
    QDBusConnection sessionBus;  // the screensaver services
    std::string sessionId;       // empty: the caller's own session

    // The system and session buses and $XDG_SESSION_ID. Needs the QCoreApplication.
    static DesktopSessionOptions live();
};

// The desktop session as the agent follows it. `source` owns the D-Bus subscriptions and
// the sleep inhibitor; `environment` and `asleepWritten` refer to it weakly, so releasing
// `source` (on the main thread, before the QCoreApplication goes) ends them all, however
// long copies of the environment live on.
struct DesktopSession {
    std::shared_ptr<SessionSignalSource> source;
    // Two new notification centers fed by the session's D-Bus signals, the login-session
    // dictionary kept from logind, repeating timers of the Qt event loop, and `main`.
    LockMonitorEnvironment environment;
    // Tells the source, from any thread, that the asleep state has been written.
    std::function<void()> asleepWritten;
};

// Make it on the main thread, where `main` runs its jobs.
DesktopSession makeDesktopSession(std::shared_ptr<foundation::MainExecutor> main,
                                  DesktopSessionOptions options);

// The environment alone, keeping its source alive as long as any copy of it.
LockMonitorEnvironment makeDesktopLockMonitorEnvironment(
    std::shared_ptr<foundation::MainExecutor> main, DesktopSessionOptions options);

}  // namespace quorvane
