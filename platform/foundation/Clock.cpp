/*
 * Implements three clocks: ContinuousClock sleeps on the steady clock, TestClock moves only when
 * `advance` is called, and ImmediateClock returns from every sleep at once. A TestClock sleeper
 * puts a pointer to its own stack Sleeper into `sleepers_` under `mutex_` and waits on `changed_`.
 * `advance` marks due sleepers woken and waits until each has removed itself. Every change
 * notifies `changed_`, so `waitForSleepers` can count sleepers still waiting.
 */
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <optional>

#include "platform/foundation/Error.h"

namespace foundation {

Clock::Instant ContinuousClock::now() const {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

void ContinuousClock::sleepUntil(Instant deadline, std::stop_token token) {
    std::mutex mutex;
    // Never notified: with a false predicate, the wait ends only at the deadline or on a stop
    // request.
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, token, std::chrono::steady_clock::time_point(deadline),
                     [] { return false; });
    if (token.stop_requested()) throw CancellationError();
}

Clock::Instant TestClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void TestClock::sleepUntil(Instant deadline, std::stop_token token) {
    std::unique_lock lock(mutex_);
    if (token.stop_requested()) throw CancellationError();
    if (deadline <= now_) return;
    Sleeper sleeper{deadline};
    // The pointer to the local Sleeper stays valid because it is removed before this function
    // returns.
    sleepers_.push_back(&sleeper);
    changed_.notify_all();
    // The wait returns the predicate's value, so false means the token was stopped before the
    // sleeper was woken.
    const bool woken = changed_.wait(lock, token, [&] { return sleeper.woken; });
    sleepers_.remove(&sleeper);
    changed_.notify_all();
    if (!woken) throw CancellationError();
}

void TestClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    const Instant target = now_ + by;
    // Example: at 0, advance(10) with sleepers due at 3 and 7 sets 3, then 7, then 10.
    for (;;) {
        std::optional<Instant> next;
        for (const Sleeper* s : sleepers_)
            if (!s->woken && s->deadline <= target && (!next || s->deadline < *next))
                next = s->deadline;
        if (!next) break;
        now_ = std::max(now_, *next);
        for (Sleeper* s : sleepers_)
            if (s->deadline <= now_) s->woken = true;
        changed_.notify_all();
        // Each woken sleeper removes itself, so this waits until every sleeper due at this time
        // has left.
        changed_.wait(lock, [&] {
            return std::none_of(sleepers_.begin(), sleepers_.end(),
                                [](const Sleeper* s) { return s->woken; });
        });
    }
    now_ = std::max(now_, target);
}

void TestClock::waitForSleepers(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return static_cast<std::size_t>(
                   std::count_if(sleepers_.begin(), sleepers_.end(),
                                 [](const Sleeper* s) { return !s->woken; })) >= count;
    });
}

std::size_t TestClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

Clock::Instant ImmediateClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ImmediateClock::sleepUntil(Instant deadline, std::stop_token token) {
    if (token.stop_requested()) throw CancellationError();
    std::lock_guard lock(mutex_);
    // Taking the max means an earlier deadline never moves the time back.
    now_ = std::max(now_, deadline);
}

}  // namespace foundation
