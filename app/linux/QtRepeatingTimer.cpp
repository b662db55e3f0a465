/*
 * Wraps a QTimer that starts at construction and stops at invalidate, and offers it to the lock
 * monitor as a factory.
 */
#include "app/linux/QtRepeatingTimer.h"

namespace quorvane {

QtRepeatingTimer::QtRepeatingTimer(std::chrono::duration<double> interval,
                                   std::function<void()> tick)
    : timer_(new QTimer) {
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(tick));
    // The interval is rounded to whole milliseconds, so 0.0504 s becomes 50 ms.
    timer_->start(std::chrono::round<std::chrono::milliseconds>(interval));
}

void QtRepeatingTimer::invalidate() {
    timer_->stop();
}

LockMonitorEnvironment::TimerFactory QtRepeatingTimer::factory() {
    return [](std::chrono::duration<double> interval, std::function<void()> tick) {
        return std::make_shared<QtRepeatingTimer>(interval, std::move(tick));
    };
}

}  // namespace quorvane
