#include "app/core/LockMonitorClient.h"

#include <atomic>

#include "platform/foundation/Dependencies.h"

namespace quorvane {
namespace {

// A timer that never fires: the default environment has no event loop to run one.
class InertTimer final : public RepeatingTimer {
public:
    void invalidate() override {}
};

}  // namespace

LockMonitorClient LockMonitorClient::live(LockMonitorEnvironment environment) {
    return {[environment] {
        auto [stream, continuation] = arch::AsyncStream<LockState>::make();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        continuation.onTermination([ended] { *ended = true; });
        auto start = [environment, continuation = continuation, ended] {
            // A stream that ended before this job ran gets no monitor at all.
            if (*ended) return;
            auto monitor = LockMonitor::make(environment);
            monitor->setOnChange([continuation](LockState state) { continuation.yield(state); });
            monitor->startObserving();
            continuation.yield(monitor->state());
            // Holding the monitor here keeps it alive exactly as long as the stream.
            continuation.onTermination([monitor, main = environment.main] {
                main->post([monitor] { monitor->stopObserving(); });
            });
        };
        if (environment.whenSessionKnown)
            environment.whenSessionKnown(std::move(start));
        else
            environment.main->post(std::move(start));
        return std::move(stream);
    }};
}

LockMonitorClient LockMonitorClient::silent() {
    return {[] { return std::move(arch::AsyncStream<LockState>::make().first); }};
}

LockMonitorEnvironmentKey::Value LockMonitorEnvironmentKey::liveValue() {
    return LockMonitorEnvironment{
        std::make_shared<arch::NotificationCenter>(),
        std::make_shared<arch::NotificationCenter>(),
        [] { return std::optional<SessionDictionary>(); },
        [](auto, auto) { return std::make_shared<InertTimer>(); },
        foundation::dependency<foundation::MainExecutorKey>(),
    };
}

LockMonitorClientKey::Value LockMonitorClientKey::liveValue() {
    // The environment is read when a stream is made, so the one installed at launch counts.
    return {[] {
        return LockMonitorClient::live(foundation::dependency<LockMonitorEnvironmentKey>())
            .states();
    }};
}

}  // namespace quorvane
