#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>

namespace foundation {

// A monotonic clock whose sleeps can be cancelled. Instants are durations since the
// clock's own epoch; they are comparable only within one clock.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;

    // Returns once `deadline` is reached. Throws CancellationError when `token` is
    // stopped, before or during the sleep.
    virtual void sleepUntil(Instant deadline, std::stop_token token) = 0;

    void sleep(Duration duration, std::stop_token token) {
        sleepUntil(now() + duration, std::move(token));
    }
};

// Real time, from the steady clock.
class ContinuousClock final : public Clock {
public:
    Instant now() const override;
    void sleepUntil(Instant deadline, std::stop_token token) override;
};

// Time that moves only when a test advances it.
//
// `advance` walks the registered deadlines in order: it sets the time to the earliest
// due deadline, wakes every sleeper due then, and waits until each has left its sleep
// before looking for the next one, so a sleeper always wakes with `now()` exactly at
// its deadline. A woken sleeper that sleeps again does so from its own deadline only if
// it registers before the walk moves on; tests that need that call `waitForSleepers`
// between advances.
class TestClock final : public Clock {
public:
    Instant now() const override;
    void sleepUntil(Instant deadline, std::stop_token token) override;

    void advance(Duration by);
    // Blocks until at least `count` sleepers are waiting.
    void waitForSleepers(std::size_t count) const;
    std::size_t sleeperCount() const;

private:
    struct Sleeper {
        Instant deadline;
        bool woken = false;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Instant now_{0};
    std::list<Sleeper*> sleepers_;
};

// Sleeps return at once, moving the clock to their deadline: timed loops run flat out.
class ImmediateClock final : public Clock {
public:
    Instant now() const override;
    void sleepUntil(Instant deadline, std::stop_token token) override;

private:
    mutable std::mutex mutex_;
    Instant now_{0};
};

}  // namespace foundation
