#include "app/linux/DesktopSession.h"

#include <cstdlib>

#include "app/linux/QObjectDeleter.h"
#include "app/linux/QtRepeatingTimer.h"
#include "app/linux/SessionSignalSource.h"

namespace quorvane {

DesktopSessionOptions DesktopSessionOptions::live() {
    const char* id = std::getenv("XDG_SESSION_ID");
    return {QDBusConnection::systemBus(), QDBusConnection::sessionBus(), id ? id : ""};
}

LockMonitorEnvironment makeDesktopLockMonitorEnvironment(
    std::shared_ptr<foundation::MainExecutor> main, DesktopSessionOptions options) {
    auto distributed = std::make_shared<arch::NotificationCenter>();
    auto workspace = std::make_shared<arch::NotificationCenter>();
    std::shared_ptr<SessionSignalSource> source(
        new SessionSignalSource(
            std::make_shared<LogindSession>(options.systemBus, options.sessionId),
            options.sessionBus, distributed, workspace),
        QObjectDeleter());
    return LockMonitorEnvironment{
        distributed,
        workspace,
        [source] { return source->readSession(); },
        QtRepeatingTimer::factory(),
        std::move(main),
    };
}

}  // namespace quorvane
