#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QTimer>

#include "app/core/LockMonitor.h"
#include "app/linux/QObjectDeleter.h"

namespace quorvane {

// A repeating timer of the Qt event loop of the thread that makes it (the main thread);
// `tick` runs there. Make it and invalidate it on that thread. Qt timers also fire while
// a menu or a modal dialog runs its own loop.
class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(std::chrono::duration<double> interval, std::function<void()> tick);
    void invalidate() override;

    // The monitor's timer factory over this class.
    static LockMonitorEnvironment::TimerFactory factory();

private:
    std::unique_ptr<QTimer, QObjectDeleter> timer_;
};

}  // namespace quorvane
