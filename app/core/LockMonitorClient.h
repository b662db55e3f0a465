#pragma once

#include <functional>

#include "app/core/LockMonitor.h"
#include "platform/arch/AsyncStream.h"

namespace quorvane {

// The lock-state stream the reducer runs for the life of the process. Each call of
// `states` makes a new stream driven by a new monitor.
struct LockMonitorClient {
    std::function<arch::AsyncStream<LockState>()> states;

    // A stream that starts a monitor on the main executor and yields its state, then every
    // change; ending the stream stops the monitor there.
    static LockMonitorClient live(LockMonitorEnvironment environment);
    // A stream that never yields and never finishes.
    static LockMonitorClient silent();
};

// The environment of the live monitor. The desktop layer installs the real one at launch;
// by default nothing posts to its centers and no session can be read, so it reads unlocked.
struct LockMonitorEnvironmentKey {
    using Value = LockMonitorEnvironment;
    static Value liveValue();
};

struct LockMonitorClientKey {
    using Value = LockMonitorClient;
    static Value liveValue();
    static Value previewValue() { return liveValue(); }
    static Value testValue() { return LockMonitorClient::silent(); }
};

}  // namespace quorvane
