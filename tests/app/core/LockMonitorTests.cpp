/*
 * Tests the lock-state rules, their text form, and the LockMonitor and its client stream against a
 * desktop built from fakes. The fixture hands each monitor two notification centers, a session
 * reader that counts its reads, a timer factory that keeps the latest timer, and a manual main
 * queue. Nothing posted to the queue runs until runAll, so each test decides when queued work,
 * notifications and timer ticks happen. A stream starts its monitor through a job on the main
 * queue and stops it when the stream is destroyed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/core/LockMonitorClient.h"
#include "platform/foundation/TaskHandle.h"

using namespace quorvane;
using foundation::ManualExecutor;

namespace {

// The fixture's factory fills interval and tick, so tests can check the period and fire ticks by
// hand.
class FakeTimer final : public RepeatingTimer {
public:
    void invalidate() override { invalidated = true; }
    bool invalidated = false;
    std::chrono::duration<double> interval{};
    std::function<void()> tick;
};

// A desktop made of fakes: two centers, a session the test sets, a timer it fires by hand
// and a main queue it drains.
class LockMonitorFixture : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<arch::NotificationCenter> distributed =
        std::make_shared<arch::NotificationCenter>();
    std::shared_ptr<arch::NotificationCenter> workspace =
        std::make_shared<arch::NotificationCenter>();
    // On console with no lock key, which the decision treats as unlocked.
    std::optional<SessionDictionary> session = SessionDictionary{{"kCGSSessionOnConsoleKey", true}};
    // Counts every session read, so a test can prove that nothing was polled.
    int sessionReads = 0;
    // Replaced on each factory call and null until a monitor starts, which shows whether a monitor
    // was ever made.
    std::shared_ptr<FakeTimer> timer;

    // Work still queued holds monitors, and monitors hold the queue: drain it.
    void TearDown() override { main->runAll(); }

    // The lambdas capture this, so an environment must not outlive the fixture.
    LockMonitorEnvironment environment() {
        return {distributed, workspace,
                [this] {
                    ++sessionReads;
                    return session;
                },
                [this](std::chrono::duration<double> interval, std::function<void()> tick) {
                    timer = std::make_shared<FakeTimer>();
                    timer->interval = interval;
                    timer->tick = std::move(tick);
                    return timer;
                },
                main};
    }

    // Keeps the console flag true, so only the lock flag decides the state.
    void setLocked(bool locked) {
        session = SessionDictionary{{"kCGSSessionOnConsoleKey", true},
                                    {"CGSSessionScreenIsLocked", locked}};
    }

    // Sums four distributed and six workspace names, ten in all; tests expect ten while a monitor
    // runs and zero once it has stopped.
    std::size_t observerCount() const {
        std::size_t count = 0;
        for (const char* name :
             {notifications::kScreenIsLocked, notifications::kScreenIsUnlocked,
              notifications::kScreensaverDidStart, notifications::kScreensaverDidStop})
            count += distributed->observerCount(name);
        for (const char* name :
             {notifications::kWillSleep, notifications::kDidWake, notifications::kScreensDidWake,
              notifications::kScreensDidSleep, notifications::kSessionDidResignActive,
              notifications::kSessionDidBecomeActive})
            count += workspace->observerCount(name);
        return count;
    }
};

// The rows show that a console flag of false locks whatever the lock flag says; a console value
// that is neither bool nor integer falls back to "OnConsole"; any non-zero bool, integer or number
// lock value, 0.5 included, locks; a text lock value is ignored.
TEST(LockMonitorDecision, FollowsTheConsoleAndLockFlags) {
    using D = SessionDictionary;
    struct Case {
        const char* name;
        std::optional<D> session;
        LockState expected;
    };
    const Case cases[] = {
        {"no dictionary", std::nullopt, LockState::unlocked},
        {"empty dictionary", D{}, LockState::unlocked},
        {"another user on the console", D{{"kCGSSessionOnConsoleKey", false}}, LockState::locked},
        {"off console even when unlocked",
         D{{"kCGSSessionOnConsoleKey", false}, {"CGSSessionScreenIsLocked", false}},
         LockState::locked},
        {"on console and locked",
         D{{"kCGSSessionOnConsoleKey", true}, {"CGSSessionScreenIsLocked", true}},
         LockState::locked},
        {"on console, not locked",
         D{{"kCGSSessionOnConsoleKey", true}, {"CGSSessionScreenIsLocked", false}},
         LockState::unlocked},
        {"on console, no lock key", D{{"kCGSSessionOnConsoleKey", std::int64_t{1}}},
         LockState::unlocked},
        {"no console key, locked 1", D{{"CGSSessionScreenIsLocked", std::int64_t{1}}},
         LockState::locked},
        {"no console key, locked 0", D{{"CGSSessionScreenIsLocked", std::int64_t{0}}},
         LockState::unlocked},
        {"OnConsole fallback with number 0 lock",
         D{{"OnConsole", true}, {"CGSSessionScreenIsLocked", SessionNumber{0}}},
         LockState::unlocked},
        {"OnConsole fallback says off console", D{{"OnConsole", std::int64_t{0}}},
         LockState::locked},
        {"text console value falls back to OnConsole",
         D{{"kCGSSessionOnConsoleKey", SessionOther{"yes"}}, {"OnConsole", false}},
         LockState::locked},
        {"text lock value counts as not locked",
         D{{"kCGSSessionOnConsoleKey", true}, {"CGSSessionScreenIsLocked", SessionOther{"1"}}},
         LockState::unlocked},
        {"number lock value", D{{"CGSSessionScreenIsLocked", SessionNumber{0.5}}},
         LockState::locked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LockMonitor::decideLockState(c.session), c.expected);
    }
}

// The match is exact: no other case, no trimming, and no fourth text.
TEST(LockStateText, RoundTripsOnlyTheThreeTexts) {
    for (LockState state : {LockState::locked, LockState::unlocked, LockState::sleeping})
        EXPECT_EQ(lockStateFromRawValue(rawValue(state)), state);
    for (const char* text : {"Locked", "asleep", "", "unlocked "})
        EXPECT_EQ(lockStateFromRawValue(text), std::nullopt);
}

// The timer runs every 15 seconds; two will-sleep posts report sleeping once, and only a wake
// trigger such as the lock notification ends it.
TEST_F(LockMonitorFixture, SleepIsReportedOnceAndOnlyAWakeTriggerEndsIt) {
    auto monitor = LockMonitor::make(environment());
    std::vector<LockState> changes;
    monitor->setOnChange([&](LockState s) { changes.push_back(s); });
    monitor->startObserving();
    EXPECT_EQ(timer->interval, std::chrono::duration<double>(15.0));

    workspace->post(notifications::kWillSleep);
    workspace->post(notifications::kWillSleep);
    main->runAll();
    EXPECT_EQ(changes, (std::vector<LockState>{LockState::sleeping}));

    setLocked(true);
    const int readsBefore = sessionReads;
    // The tick fires while asleep, yet sessionReads stays the same.
    timer->tick();
    workspace->post(notifications::kScreensDidSleep);
    main->runAll();
    EXPECT_EQ(sessionReads, readsBefore);  // nothing is polled while asleep
    EXPECT_EQ(changes.size(), 1u);

    distributed->post(notifications::kScreenIsLocked);
    main->runAll();
    EXPECT_FALSE(monitor->isSleeping());
    EXPECT_EQ(changes, (std::vector<LockState>{LockState::sleeping, LockState::locked}));

    // A change is reported only when the decided state differs from the last one.
    timer->tick();  // the same answer again changes nothing
    main->runAll();
    EXPECT_EQ(changes.size(), 2u);
}

// Each trigger gets a fresh monitor that is stopped at the end of the loop, so the next monitor's
// observers are the only ones left on the centers.
TEST_F(LockMonitorFixture, EveryWakeTriggerReadsTheSessionAgain) {
    for (const char* name :
         {notifications::kDidWake, notifications::kScreensDidWake,
          notifications::kSessionDidResignActive, notifications::kSessionDidBecomeActive}) {
        SCOPED_TRACE(name);
        auto monitor = LockMonitor::make(environment());
        monitor->startObserving();
        monitor->enterSleep();
        setLocked(true);
        workspace->post(name);
        main->runAll();
        EXPECT_EQ(monitor->state(), LockState::locked);
        monitor->stopObserving();
        setLocked(false);
    }
}

// A stream started while locked yields locked as its first two values before any notification is
// posted.
TEST_F(LockMonitorFixture, StreamStartedLockedYieldsLockedTwice) {
    setLocked(true);
    auto stream = LockMonitorClient::live(environment()).states();
    // states() only queues the start job; no session read and no observer exists until the queue
    // runs.
    EXPECT_EQ(sessionReads, 0);  // nothing runs before the main executor does
    EXPECT_EQ(observerCount(), 0u);
    main->runAll();
    EXPECT_EQ(stream.next(), LockState::locked);
    EXPECT_EQ(stream.next(), LockState::locked);
}

// The first value is the starting state; then each change follows in the order it was posted.
TEST_F(LockMonitorFixture, StreamStartedUnlockedYieldsOnceThenEveryChange) {
    auto stream = LockMonitorClient::live(environment()).states();
    main->runAll();
    EXPECT_EQ(observerCount(), 10u);
    setLocked(true);
    distributed->post(notifications::kScreenIsLocked);
    workspace->post(notifications::kWillSleep);
    main->runAll();
    EXPECT_EQ(stream.next(), LockState::unlocked);
    EXPECT_EQ(stream.next(), LockState::locked);
    EXPECT_EQ(stream.next(), LockState::sleeping);
}

TEST_F(LockMonitorFixture, EndingTheStreamStopsTheMonitor) {
    {
        auto stream = LockMonitorClient::live(environment()).states();
        main->runAll();
        ASSERT_EQ(observerCount(), 10u);
        ASSERT_FALSE(timer->invalidated);
    }
    // Stopping also goes through the main queue, so observers and the timer are released only
    // after it drains.
    main->runAll();
    EXPECT_EQ(observerCount(), 0u);
    EXPECT_TRUE(timer->invalidated);

    // A stream that ends before its start job runs makes no monitor at all.
    timer.reset();
    { auto stream = LockMonitorClient::live(environment()).states(); }
    main->runAll();
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(observerCount(), 0u);
}

// The test stream never yields; only cancelling through the stop token ends the wait, and wait
// then throws CancellationError.
TEST(LockMonitorClientTestValue, NeverYieldsNorFinishes) {
    auto stream = LockMonitorClientKey::testValue().states();
    foundation::TaskHandle<std::optional<LockState>> consumer(
        [&](std::stop_token token) { return stream.next(token); });
    consumer.cancel();
    EXPECT_THROW(consumer.wait(), foundation::CancellationError);
}

}  // namespace
