/*
 * Builds the Linux desktop's live services, stores them in the launch-time dependency values, and
 * returns the Qt objects those values refer to, which must outlive them.
 */
#include "app/linux/DesktopDependencies.h"

#include <QCoreApplication>

#include "app/core/AppFeature.h"
#include "app/core/LockMonitorClient.h"
#include "app/core/LoginItem.h"
#include "app/core/SystemInfo.h"
#include "app/linux/DesktopSession.h"
#include "app/linux/LinuxSystemInfo.h"
#include "app/linux/QtMainExecutor.h"
#include "app/linux/SessionSignalSource.h"
#include "app/linux/XdgAutostart.h"

namespace quorvane {

void DesktopResources::release() {
    // The source is reset first, which ends what the installed values reach through their weak
    // references; stopping the executor then drops any jobs still queued.
    session.reset();
    if (main) main->stop();
}

DesktopResources installDesktopDependencies(foundation::DependencyValues& values) {
    auto main = std::make_shared<QtMainExecutor>();
    values.set<foundation::MainExecutorKey>(main);
    // The session's source is kept only in the returned resources; the environment and the asleep
    // callback installed here hold it weakly.
    DesktopSession session = makeDesktopSession(main, DesktopSessionOptions::live());
    values.set<LockMonitorEnvironmentKey>(session.environment);
    values.set<AsleepWrittenKey>(session.asleepWritten);
    values.set<SystemInfoKey>(makeLinuxSystemInfo());
    values.set<LoginItemClientKey>(XdgAutostart::client({
        XdgAutostart::defaultDirectory(),
        "quorvane.desktop",
        "Quorvane",
        {QCoreApplication::applicationFilePath().toStdString()},
    }));
    values.set<TerminateApplicationKey>([] { QCoreApplication::quit(); });
    return {std::move(main), std::move(session.source)};
}

}  // namespace quorvane
