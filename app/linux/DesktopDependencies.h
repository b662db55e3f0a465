#pragma once

#include "platform/foundation/Dependencies.h"

namespace quorvane {

// Installs the Linux desktop into the dependency values being prepared at launch: the Qt
// event loop as the main executor, the session's lock, screensaver and sleep signals as
// the lock monitor's environment, the machine's identity and the agent's settings as the
// system facts, the XDG autostart entry of this executable as the login item, and the
// event loop's quit as the application's termination.
// Call on the main thread, after the QCoreApplication exists.
void installDesktopDependencies(foundation::DependencyValues& values);

}  // namespace quorvane
