/*
 * Tests three clocks. TestClock's time moves only on advance, and its sleepers block until
 * advanced past their deadline. ContinuousClock sleeps in real time, and ImmediateClock returns
 * from a sleep at once by moving its own time forward. Sleepers run as TaskHandle tasks, and tests
 * call waitForSleepers until the expected number are blocked, so time only moves once every
 * sleeper is waiting. Stopping a sleep through its stop_token surfaces as CancellationError.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/TaskHandle.h"

using namespace std::chrono_literals;
using foundation::CancellationError;
using foundation::Clock;
using foundation::TaskHandle;
using foundation::TestClock;

namespace {

// Sleeps until `deadline` on `clock` and gives the time seen on waking.
TaskHandle<Clock::Instant> sleeper(TestClock& clock, Clock::Instant deadline) {
    // The clock is captured by reference, so it must outlive the handle; the deadline is copied.
    return TaskHandle<Clock::Instant>([&clock, deadline](std::stop_token token) {
        clock.sleepUntil(deadline, token);
        return clock.now();
    });
}

TEST(TestClock, WakesExactlyTheDueSleepersAtTheirDeadlines) {
    TestClock clock;
    auto first = sleeper(clock, 10s);
    auto second = sleeper(clock, 20s);
    auto third = sleeper(clock, 30s);
    clock.waitForSleepers(3);

    clock.advance(10s);
    EXPECT_EQ(first.wait(), Clock::Instant(10s));
    EXPECT_FALSE(second.isFinished());

    clock.advance(15s);  // past the second deadline, short of the third
    second.wait();
    // now is the sum of the advances, 10 + 15 = 25 s, not the second sleeper's 20 s deadline.
    EXPECT_EQ(clock.now(), Clock::Instant(25s));
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_FALSE(third.isFinished());

    clock.advance(5s);
    EXPECT_EQ(third.wait(), Clock::Instant(30s));
}

TEST(TestClock, OneLongAdvanceWakesEveryDueSleeperAndNoOther) {
    TestClock clock;
    std::vector<TaskHandle<Clock::Instant>> due;
    for (int seconds : {30, 10, 20}) due.push_back(sleeper(clock, std::chrono::seconds(seconds)));
    auto later = sleeper(clock, 90s);
    clock.waitForSleepers(4);

    clock.advance(60s);
    // Only a lower bound of 10 s, the earliest deadline, is checked, so it holds wherever within
    // the 60 s advance each sleeper is woken.
    for (auto& task : due) EXPECT_GE(task.wait(), Clock::Instant(10s));
    EXPECT_EQ(clock.now(), Clock::Instant(60s));
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_FALSE(later.isFinished());
}

TEST(TestClock, RepeatingSleeperFiresOncePerPeriod) {
    TestClock clock;
    std::atomic<int> ticks = 0;
    TaskHandle<> loop([&](std::stop_token token) {
        for (;;) {
            clock.sleep(45s, token);
            ++ticks;
        }
    });
    // Each round waits for the loop to sleep, advances one period, then waits until it sleeps
    // again; by then that round's tick has been counted.
    for (int i = 1; i <= 3; ++i) {
        clock.waitForSleepers(1);
        clock.advance(45s);
        clock.waitForSleepers(1);
        EXPECT_EQ(ticks.load(), i);
    }
    loop.cancel();
    EXPECT_THROW(loop.wait(), CancellationError);
}

TEST(TestClock, CancelledSleepThrowsAndPastDeadlineReturnsAtOnce) {
    TestClock clock;
    auto pending = sleeper(clock, 60s);
    clock.waitForSleepers(1);
    // Cancelling a sleeping task makes wait throw and also removes its sleeper, leaving the count
    // at 0.
    pending.cancel();
    EXPECT_THROW(pending.wait(), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    clock.advance(10s);
    std::stop_source source;
    clock.sleepUntil(5s, source.get_token());  // already due
    source.request_stop();
    // A stopped token throws even for a deadline still in the future.
    EXPECT_THROW(clock.sleepUntil(100s, source.get_token()), CancellationError);
}

TEST(ContinuousClock, StopEndsALongSleepWithCancellation) {
    foundation::ContinuousClock clock;
    TaskHandle<> task([&](std::stop_token token) { clock.sleep(std::chrono::hours(1), token); });
    task.cancel();
    EXPECT_THROW(task.wait(), CancellationError);

    const auto before = clock.now();
    // An empty token cannot stop the sleep, which must last at least the real millisecond.
    clock.sleep(1ms, {});
    EXPECT_GE(clock.now() - before, Clock::Duration(1ms));
}

TEST(ImmediateClock, SleepsReturnAtOnceAndMoveTime) {
    foundation::ImmediateClock clock;
    // Time starts at zero, so a 24 h sleep returns at once and leaves now at 24 h; a stopped token
    // still throws.
    clock.sleep(std::chrono::hours(24), {});
    EXPECT_EQ(clock.now(), Clock::Instant(std::chrono::hours(24)));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(clock.sleep(1s, stopped.get_token()), CancellationError);
}

}  // namespace
