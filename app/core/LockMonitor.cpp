/*
 * Tracks whether the screen is locked, unlocked or sleeping. Lock, screensaver, sleep and session
 * notifications, plus a poll timer, each lead to a fresh read of the session dictionary. Every
 * handler is posted to the main executor and holds only a weak reference, so work queued after the
 * monitor is gone does nothing. Sleep is a separate flag: while it is set, polls and
 * screens-did-sleep are ignored, and only a wake-type notification reads the session again. report
 * passes only real changes to onChange_, and stopObserving undoes what startObserving added.
 */
#include "app/core/LockMonitor.h"

namespace quorvane {

std::shared_ptr<LockMonitor> LockMonitor::make(LockMonitorEnvironment environment) {
    // weak_from_this in onMain works only for a monitor owned by a shared_ptr, which make
    // provides.
    return std::shared_ptr<LockMonitor>(new LockMonitor(std::move(environment)));
}

std::function<void()> LockMonitor::onMain(void (LockMonitor::*operation)()) {
    // Each call posts a fresh task. The task locks the weak pointer at run time and skips the
    // operation if the monitor is gone.
    return [weak = weak_from_this(), main = environment_.main, operation] {
        main->post([weak, operation] {
            if (auto monitor = weak.lock()) ((*monitor).*operation)();
        });
    };
}

void LockMonitor::startObserving() {
    // Every lock and screensaver notification makes the monitor read the session again;
    // none of them decides the state by itself.
    for (const char* name :
         {notifications::kScreenIsLocked, notifications::kScreenIsUnlocked,
          notifications::kScreensaverDidStart, notifications::kScreensaverDidStop}) {
        // Tokens are kept so stopObserving can remove exactly these observers.
        distributedTokens_.push_back(environment_.distributed->addObserver(
            name, [handler = onMain(&LockMonitor::wake)](const auto&) { handler(); }));
    }
    // Only will-sleep enters sleep. Screens sleeping alone just refreshes, and is ignored while
    // already asleep.
    const std::pair<const char*, void (LockMonitor::*)()> workspaceHandlers[] = {
        {notifications::kWillSleep, &LockMonitor::enterSleep},
        {notifications::kDidWake, &LockMonitor::wake},
        {notifications::kScreensDidWake, &LockMonitor::wake},
        {notifications::kScreensDidSleep, &LockMonitor::refreshIfAwake},
        {notifications::kSessionDidResignActive, &LockMonitor::wake},
        {notifications::kSessionDidBecomeActive, &LockMonitor::wake},
    };
    for (const auto& [name, operation] : workspaceHandlers) {
        workspaceTokens_.push_back(environment_.workspace->addObserver(
            name, [handler = onMain(operation)](const auto&) { handler(); }));
    }
    // The poll catches changes that no notification announced. It is skipped while asleep.
    pollTimer_ = environment_.makeTimer(kPollInterval, onMain(&LockMonitor::refreshIfAwake));
    // The first read runs directly on the calling thread rather than being posted.
    refreshIfAwake();
}

void LockMonitor::enterSleep() {
    // Set before reporting, so a poll that runs next leaves the sleeping state alone.
    isSleeping_ = true;
    report(LockState::sleeping);
}

void LockMonitor::wake() {
    // Any wake-type notification clears sleep and reports the session as read now.
    isSleeping_ = false;
    report(currentLockState());
}

void LockMonitor::refreshIfAwake() {
    if (!isSleeping_) report(currentLockState());
}

void LockMonitor::stopObserving() {
    // Invalidated before release, so the timer fires no more refreshes.
    if (pollTimer_) {
        pollTimer_->invalidate();
        pollTimer_.reset();
    }
    for (auto token : distributedTokens_) environment_.distributed->removeObserver(token);
    for (auto token : workspaceTokens_) environment_.workspace->removeObserver(token);
    distributedTokens_.clear();
    workspaceTokens_.clear();
}

LockState LockMonitor::currentLockState() const {
    // With no session reader, or no session, the state is unlocked.
    return decideLockState(environment_.readSession ? environment_.readSession() : std::nullopt);
}

LockState LockMonitor::decideLockState(const std::optional<SessionDictionary>& session) {
    if (!session) return LockState::unlocked;
    const auto lookup = [&](const char* key) -> const SessionValue* {
        const auto it = session->find(key);
        return it == session->end() ? nullptr : &it->second;
    };
    const bool screenLocked = sessionFlag(lookup("CGSSessionScreenIsLocked")).value_or(false);
    auto onConsole = sessionFlag(lookup("kCGSSessionOnConsoleKey"));
    // Tries the second key only when the first is missing or not a usable flag.
    if (!onConsole) onConsole = sessionFlag(lookup("OnConsole"));
    // Off the console means another user has the screen: locked for this one.
    if (onConsole == false) return LockState::locked;
    // An absent console flag does not equal false, so only the lock flag decides. For example,
    // {CGSSessionScreenIsLocked: 1} gives locked, and {OnConsole: 0} gives locked too.
    return screenLocked ? LockState::locked : LockState::unlocked;
}

std::optional<bool> LockMonitor::sessionFlag(const SessionValue* value) {
    if (!value) return std::nullopt;
    // Integers and numbers count as true when nonzero. Any other value type gives no flag.
    if (const auto* integer = std::get_if<std::int64_t>(value)) return *integer != 0;
    if (const auto* boolean = std::get_if<bool>(value)) return *boolean;
    if (const auto* number = std::get_if<SessionNumber>(value)) return number->value != 0;
    return std::nullopt;
}

void LockMonitor::report(LockState state) {
    // A repeated state is dropped here, so onChange_ sees only changes.
    if (state == state_) return;
    state_ = state;
    if (onChange_) onChange_(state);
}

}  // namespace quorvane
