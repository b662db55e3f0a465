#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/LockState.h"
#include "platform/arch/NotificationCenter.h"
#include "platform/foundation/MainExecutor.h"

namespace quorvane {

// The notification names the monitor listens to. The desktop layer posts them into the
// monitor's two centers when the session's real signals arrive.
namespace notifications {
inline constexpr const char* kScreenIsLocked = "com.apple.screenIsLocked";
inline constexpr const char* kScreenIsUnlocked = "com.apple.screenIsUnlocked";
inline constexpr const char* kScreensaverDidStart = "com.apple.screensaver.didstart";
inline constexpr const char* kScreensaverDidStop = "com.apple.screensaver.didstop";
inline constexpr const char* kWillSleep = "NSWorkspaceWillSleepNotification";
inline constexpr const char* kDidWake = "NSWorkspaceDidWakeNotification";
inline constexpr const char* kScreensDidWake = "NSWorkspaceScreensDidWakeNotification";
inline constexpr const char* kScreensDidSleep = "NSWorkspaceScreensDidSleepNotification";
inline constexpr const char* kSessionDidResignActive =
    "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr const char* kSessionDidBecomeActive =
    "NSWorkspaceSessionDidBecomeActiveNotification";
}  // namespace notifications

// One value of the login-session dictionary: an integer, a Boolean, another number, or
// anything else (kept as its text, which never counts as a flag).
struct SessionNumber {
    double value;
};
struct SessionOther {
    std::string description;
};
using SessionValue = std::variant<std::int64_t, bool, SessionNumber, SessionOther>;
using SessionDictionary = std::map<std::string, SessionValue>;

// A repeating timer; `invalidate` stops it for good.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
};

// What the monitor needs of the desktop: two notification centers, the session reader,
// a repeating-timer factory and the main executor. The desktop layer provides the live
// one; tests provide fakes.
struct LockMonitorEnvironment {
    using SessionReader = std::function<std::optional<SessionDictionary>()>;
    using TimerFactory = std::function<std::shared_ptr<RepeatingTimer>(
        std::chrono::duration<double> interval, std::function<void()> tick)>;

    std::shared_ptr<arch::NotificationCenter> distributed;
    std::shared_ptr<arch::NotificationCenter> workspace;
    SessionReader readSession;
    TimerFactory makeTimer;
    std::shared_ptr<foundation::MainExecutor> main;
    // Runs a job on `main` once the session can be read truthfully (a desktop learns it
    // asynchronously), so that a new monitor's first state is the real one. Callable from
    // any thread. Unset: the job is posted to `main` at once.
    std::function<void(std::function<void()>)> whenSessionKnown;
};

// Decides from the session whether the computer is locked, unlocked or asleep, and
// reports every change through `onChange`.
//
// Confined to the main executor: every notification and timer tick only posts a job
// there, and that job finds the monitor through a weak reference, so work that arrives
// after the monitor is gone does nothing.
class LockMonitor : public std::enable_shared_from_this<LockMonitor> {
public:
    static constexpr std::chrono::duration<double> kPollInterval{15.0};

    static std::shared_ptr<LockMonitor> make(LockMonitorEnvironment environment);

    // Its handlers find it by address through a weak reference: a copy or a move would
    // leave them pointing at the wrong monitor.
    LockMonitor(const LockMonitor&) = delete;
    LockMonitor& operator=(const LockMonitor&) = delete;
    LockMonitor(LockMonitor&&) = delete;
    LockMonitor& operator=(LockMonitor&&) = delete;

    LockState state() const { return state_; }
    void setOnChange(std::function<void(LockState)> onChange) { onChange_ = std::move(onChange); }

    // Adds the ten observers and the poll timer, then evaluates once.
    void startObserving();
    void enterSleep();
    void wake();
    void refreshIfAwake();
    // Invalidates the timer and removes every observer.
    void stopObserving();

    // Reads the session and decides; never `sleeping`.
    LockState currentLockState() const;
    static LockState decideLockState(const std::optional<SessionDictionary>& session);
    static std::optional<bool> sessionFlag(const SessionValue* value);

    bool isSleeping() const { return isSleeping_; }

private:
    explicit LockMonitor(LockMonitorEnvironment environment)
        : environment_(std::move(environment)) {}
    void report(LockState state);
    // A handler that posts `operation` to the main executor for this monitor, if it lives.
    std::function<void()> onMain(void (LockMonitor::*operation)());

    LockMonitorEnvironment environment_;
    LockState state_ = LockState::unlocked;
    std::function<void(LockState)> onChange_;
    std::shared_ptr<RepeatingTimer> pollTimer_;
    std::vector<arch::NotificationCenter::ObserverToken> distributedTokens_;
    std::vector<arch::NotificationCenter::ObserverToken> workspaceTokens_;
    bool isSleeping_ = false;
};

}  // namespace quorvane
