/*
 * Tests Store, which reduces actions and runs the effects its reducer returns on other threads.
 * The fixture's reducer appends each action's name to state.log and returns the effect registered
 * under that name, so each test registers effects, sends actions and checks the log. Actions sent
 * from the test thread are reduced at once, while actions that effects send wait in the
 * ManualExecutor's queue until runAll. TestClock sleepers wake only when the test advances the
 * clock, so the tests decide when effects proceed. The cases cover cancellation by ID, merged
 * effects, error handlers and reporting, waiting on a send, teardown and observers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <vector>

#include "platform/arch/Store.h"
#include "platform/foundation/Clock.h"

using namespace std::chrono_literals;
using arch::Effect;
using arch::Send;
using arch::Store;
using foundation::ManualExecutor;
using foundation::TestClock;

namespace {

enum class ID { ticker, other };

struct State {
    std::vector<std::string> log;
    friend bool operator==(const State&, const State&) = default;
};

// A small action set: a name, and an effect to return for it.
struct Action {
    std::string name;
};

// A fixture whose reducer logs each action and returns the effect registered for its name.
class StoreFixture : public testing::Test {
protected:
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    // Factories rather than effects, so each send of the same name builds a fresh effect.
    std::map<std::string, std::function<Effect<Action>()>> effects;
    // Declared after main and effects, so both already exist when the reducer and the store are
    // built from them.
    std::unique_ptr<Store<State, Action>> store = std::make_unique<Store<State, Action>>(
        State{},
        [this](State& state, const Action& action) {
            state.log.push_back(action.name);
            const auto it = effects.find(action.name);
            return it == effects.end() ? Effect<Action>::none() : it->second();
        },
        main);

    const std::vector<std::string>& log() const { return store->state().log; }
};

// The first advance wakes the loop once and it sends "tick"; the second waitForSleepers makes sure
// the loop is asleep again before runAll reduces the tick. Cancelling ID::ticker throws
// CancellationError out of sleep, and the loop flags and rethrows it. After that, advancing 90
// seconds yields no further ticks.
TEST_F(StoreFixture, CancellableLoopStopsOnCancelWhileSleeping) {
    TestClock clock;
    std::atomic<bool> ended = false;
    effects["task"] = [&] {
        return Effect<Action>::run([&](const Send<Action>& send, std::stop_token token) {
                   try {
                       for (;;) {
                           clock.sleep(45s, token);
                           send({"tick"});
                       }
                   } catch (const foundation::CancellationError&) {
                       ended = true;
                       throw;
                   }
               })
            .cancellable(ID::ticker);
    };
    effects["stop"] = [] { return Effect<Action>::cancel(ID::ticker); };

    auto task = store->send({"task"});
    clock.waitForSleepers(1);
    clock.advance(45s);
    clock.waitForSleepers(1);
    main->runAll();
    EXPECT_EQ(log(), (std::vector<std::string>{"task", "tick"}));

    store->send({"stop"});
    // Returns once the cancelled effect has ended; the test calls it outside any try, so a
    // cancelled effect's wait does not throw here.
    task.wait();
    EXPECT_TRUE(ended);
    clock.advance(90s);
    main->runAll();
    EXPECT_EQ(log(), (std::vector<std::string>{"task", "tick", "stop"}));
}

// "queued before cancel" is already in the main queue when "stop" is reduced, yet runAll drops it,
// as it drops the action sent after the cancel; only the two sends from the test thread are
// logged.
TEST_F(StoreFixture, ActionsOfACancelledEffectAreNeverReduced) {
    std::latch sentBeforeCancel(1), cancelled(1);
    effects["task"] = [&] {
        return Effect<Action>::run([&](const Send<Action>& send, std::stop_token) {
                   send({"queued before cancel"});
                   sentBeforeCancel.count_down();
                   cancelled.wait();
                   send({"sent after cancel"});
               })
            .cancellable(ID::ticker);
    };
    effects["stop"] = [] { return Effect<Action>::cancel(ID::ticker); };

    auto task = store->send({"task"});
    sentBeforeCancel.wait();  // the first action waits in the main queue
    store->send({"stop"});
    cancelled.count_down();
    task.wait();
    main->runAll();
    EXPECT_EQ(log(), (std::vector<std::string>{"task", "stop"}));
}

// Both halves must reach the latch before either sends, so the merge finishes only if they run at
// the same time. The second part sends two sleeping effects with one ID and expects both to wake,
// which shows a new effect does not cancel one already running under its ID.
TEST_F(StoreFixture, MergedEffectsRunSideBySideAndCancelInFlightIsOff) {
    // Each half waits for the other: the merge only ends if both run at once.
    std::latch both(2);
    const auto half = [&](std::string name) {
        return Effect<Action>::run([&, name](const Send<Action>& send, std::stop_token) {
                   both.arrive_and_wait();
                   send({name});
               })
            .cancellable(ID::other);
    };
    effects["task"] = [&] { return Effect<Action>::merge({half("left"), half("right")}); };
    store->send({"task"}).wait();
    main->runAll();
    // "task" plus "left" and "right" in any order, since the halves race to send.
    ASSERT_EQ(log().size(), 3u);

    // A second effect with the same ID does not cancel the first.
    TestClock clock;
    effects["sleep"] = [&] {
        return Effect<Action>::run([&](const Send<Action>& send, std::stop_token token) {
                   clock.sleep(10s, token);
                   send({"woke"});
               })
            .cancellable(ID::ticker);
    };
    auto first = store->send({"sleep"});
    auto second = store->send({"sleep"});
    clock.waitForSleepers(2);
    clock.advance(10s);
    first.wait();
    second.wait();
    main->runAll();
    EXPECT_EQ(std::count(log().begin(), log().end(), "woke"), 2);
}

// The handler turns the failure into a new action, which is reduced only by runAll and so comes
// after "unhandled". The effect without a handler is reported once to the collector; both sends
// are waited on inside withDependencies so the report happens while the collector is installed.
TEST_F(StoreFixture, ErrorsGoToTheHandlerOrAreReported) {
    effects["fail"] = [] {
        return Effect<Action>::run(
            [](const Send<Action>&, std::stop_token) { throw std::runtime_error("disk"); },
            [](std::exception_ptr error, const Send<Action>& send) {
                send({"failed: " + foundation::describe(error)});
            });
    };
    effects["unhandled"] = [] {
        return Effect<Action>::run(
            [](const Send<Action>&, std::stop_token) { throw std::runtime_error("lost"); });
    };
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](auto& v) { v.template set<foundation::IssueSinkKey>(issues.sink()); },
        [&] {
            store->send({"fail"}).wait();
            store->send({"unhandled"}).wait();
        });
    main->runAll();
    EXPECT_EQ(log(), (std::vector<std::string>{"fail", "unhandled", "failed: disk"}));
    EXPECT_EQ(issues.count(), 1u);
}

// Waits for the effect to be asleep, then cancels the waiter; the effect then counts as finished,
// so cancelling a task that waits on a send reaches the effect it waits on.
TEST_F(StoreFixture, WaitingOnASendPassesCancellationThrough) {
    TestClock clock;
    effects["task"] = [&] {
        return Effect<Action>::run(
            [&](const Send<Action>&, std::stop_token token) { clock.sleep(1h, token); });
    };
    auto task = store->send({"task"});
    foundation::TaskHandle<> waiter([&](std::stop_token token) { task.wait(token); });
    clock.waitForSleepers(1);
    waiter.cancel();
    waiter.wait();
    EXPECT_TRUE(task.isFinished());
}

// Three merged loops each count their own end. Resetting the store must stop and join them all
// before returning, so the count is 3 right after reset; ticks queued before the reset are dropped
// by runAll.
TEST_F(StoreFixture, DestroyingTheStoreStopsAndJoinsEveryEffect) {
    TestClock clock;
    std::atomic<int> ended = 0;
    effects["task"] = [&] {
        const auto loop = [&] {
            return Effect<Action>::run([&](const Send<Action>& send, std::stop_token token) {
                try {
                    for (;;) {
                        clock.sleep(1s, token);
                        send({"tick"});
                    }
                } catch (...) {
                    ++ended;
                    throw;
                }
            });
        };
        return Effect<Action>::merge({loop(), loop(), loop()});
    };
    store->send({"task"});
    clock.waitForSleepers(3);
    clock.advance(1s);
    clock.waitForSleepers(3);
    store.reset();
    EXPECT_EQ(ended.load(), 3);
    main->runAll();  // actions queued before destruction find no store and are dropped
}

// The store starts at 0 and observe does not report it; each repeat of the same state is skipped,
// so 1, 1, 2, 2, 0 is seen as 1, 2, 0.
TEST(Store, ObserversSeeOnlyChangedStates) {
    auto main = std::make_shared<ManualExecutor>();
    Store<int, int> store(
        0,
        [](int& state, const int& action) {
            state = action;
            return Effect<int>::none();
        },
        main);
    std::vector<int> seen;
    store.observe([&](const int& state) { seen.push_back(state); });
    for (int action : {1, 1, 2, 2, 0}) store.send(action);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
}

}  // namespace
