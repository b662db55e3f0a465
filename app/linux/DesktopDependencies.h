#pragma once

#include <memory>

#include "platform/foundation/Dependencies.h"

namespace quorvane {

class QtMainExecutor;
class SessionSignalSource;

// The Qt objects behind the installed values. The values refer to them weakly: releasing
// this (on the main thread, while the QCoreApplication exists) stops them, and the values
// left behind then do nothing.
struct DesktopResources {
    std::shared_ptr<QtMainExecutor> main;
    std::shared_ptr<SessionSignalSource> session;

    // Stops the session's signals and the executor; jobs posted later are dropped.
    void release();
};

// Installs the Linux desktop into the dependency values being prepared at launch: the Qt
// event loop as the main executor, the session's lock, screensaver and sleep signals as
// the lock monitor's environment (and the end of the asleep write as what lets the machine
// sleep), the machine's identity and the agent's settings as the system facts, the XDG
// autostart entry of this executable as the login item, and the event loop's quit as the
// application's termination.
// Call on the main thread, after the QCoreApplication exists; keep the result until the
// application ends.
DesktopResources installDesktopDependencies(foundation::DependencyValues& values);

}  // namespace quorvane
