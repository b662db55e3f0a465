/*
 * Tests the foundation concurrency helpers. TaskHandle runs a closure with a stop_token and gives
 * back its result or exception. TurnSequence lets holders proceed in the order their turns were
 * taken, and ManualExecutor runs posted jobs only when asked. LockIsolated serializes access to a
 * value under a lock that can be re-entered. Tests that need a blocked task use a TestClock sleep
 * and waitForSleepers, so a cancellation reaches a task already asleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/foundation/MainExecutor.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/foundation/TurnSequence.h"
#include "tests/platform/foundation/SharedErrorText.h"

using namespace std::chrono_literals;
using namespace foundation;

namespace {

TEST(TaskHandle, GivesTheResultOrRethrowsTheError) {
    TaskHandle<int> value([](std::stop_token) { return 42; });
    EXPECT_EQ(value.wait(), 42);
    TaskHandle<> failing([](std::stop_token) { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_TRUE(failing.isFinished());
}

// outer blocks in inner.wait with its own token. Cancelling outer must end that wait with
// CancellationError and leave inner cancelled too.
TEST(TaskHandle, CancellationOfTheWaiterPassesThrough) {
    TestClock clock;
    TaskHandle<> inner([&](std::stop_token token) { clock.sleep(1h, token); });
    TaskHandle<> outer([&](std::stop_token token) { inner.wait(token); });
    clock.waitForSleepers(1);
    outer.cancel();
    EXPECT_THROW(outer.wait(), CancellationError);
    EXPECT_TRUE(inner.isCancelled());
    EXPECT_THROW(inner.wait(), CancellationError);
}

// Leaving the scope destroys the handle. Since ended is true right after, destruction must both
// stop the token and wait for the task's catch block to finish.
TEST(TaskHandle, DestroyingAHandleStopsAndJoinsItsTask) {
    TestClock clock;
    std::atomic<bool> ended = false;
    {
        TaskHandle<> task([&](std::stop_token token) {
            try {
                clock.sleep(1h, token);
            } catch (const CancellationError&) {
                ended = true;
            }
        });
        clock.waitForSleepers(1);
    }
    EXPECT_TRUE(ended);
}

// The task finished before its handle was destroyed, so destruction must not request a stop on the
// token it handed out.
TEST(TaskHandle, DroppingAFinishedTaskDoesNotCancelIt) {
    std::stop_token seen;
    {
        TaskHandle<> task([&](std::stop_token token) { seen = token; });
        task.wait();
    }
    EXPECT_FALSE(seen.stop_requested());
}

// An object that keeps the handle of a task which itself holds the object: when the task
// drops the last reference, the handle goes on the task's own thread.
TEST(TaskHandle, AHandleReleasedByItsOwnTaskLetsTheTaskEnd) {
    struct Owner {
        std::shared_ptr<TaskHandle<>> task;
        std::promise<void>* gone = nullptr;
        // Drops the handle, then signals gone. The test waits on gone, so it hangs if releasing a
        // handle on its own task's thread blocks.
        ~Owner() {
            task.reset();
            gone->set_value();
        }
    };
    std::promise<void> gone;
    std::promise<void> go;
    auto owner = std::make_shared<Owner>();
    owner->gone = &gone;
    owner->task = std::make_shared<TaskHandle<>>(
        [owner, ready = go.get_future()](std::stop_token) mutable { ready.wait(); });
    std::weak_ptr<Owner> watched = owner;
    // After this reset, the copy captured by the task is the last owner.
    owner.reset();
    go.set_value();
    gone.get_future().wait();
    EXPECT_TRUE(watched.expired());
}

TEST(TurnSequence, TurnsRunInTheOrderTakenAndADroppedTurnBlocksNothing) {
    auto sequence = TurnSequence::make();
    std::vector<std::shared_ptr<TurnSequence::Turn>> turns;
    for (int i = 0; i < 4; ++i) turns.push_back(sequence->take());
    turns[2].reset();  // taken, never used

    std::mutex mutex;
    std::vector<int> order;
    std::vector<TaskHandle<>> workers;
    // Workers start in reverse, yet each waits for its turn, giving 0, 1, 3. Turn 2 was dropped
    // unfinished, and turn 3 must not wait on it.
    for (int i : {3, 1, 0}) {  // started in reverse
        workers.emplace_back([&, i, turn = turns[i]](std::stop_token token) {
            turn->wait(token);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            turn->finish();
        });
    }
    for (auto& worker : workers) worker.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));

    // A waiter that is stopped gives up its wait with CancellationError.
    auto blocked = sequence->take();
    // blocked and blocker are held unfinished, so later never gets its turn and waits until
    // cancelled.
    auto blocker = sequence->take();
    auto later = sequence->take();
    TaskHandle<> waiting([&](std::stop_token token) { later->wait(token); });
    waiting.cancel();
    EXPECT_THROW(waiting.wait(), CancellationError);
}

TEST(ManualExecutor, RunsQueuedJobsInOrderIncludingNestedPosts) {
    ManualExecutor executor;
    std::vector<int> order;
    // The job posted from inside job 1 goes after job 2, so the order is 1, 2, 3, and runAll
    // counts all three.
    executor.post([&] {
        order.push_back(1);
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(executor.runAll(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    std::thread poster([&] { executor.post([&] { order.push_back(4); }); });
    // Blocks until the other thread posts, then runs that job on this thread.
    executor.waitAndRunOne();
    poster.join();
    EXPECT_EQ(order.back(), 4);
}

// Four threads add 1000 values each, so 4000 entries show no push was lost. The nested withValue
// call on the same thread must re-enter the lock instead of deadlocking.
TEST(LockIsolated, SerializesEveryAccessAndAllowsReentry) {
    LockIsolated<std::vector<int>> values;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) values.withValue([&](auto& v) { v.push_back(t); });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(values.value().size(), 4000u);
    const auto nested = values.withValue(
        [&](auto& v) { return values.withValue([&](auto&) { return v.size(); }); });
    EXPECT_EQ(nested, 4000u);
}

// An error handed to several threads (a load error, an event) is read by all of them.
TEST(Error, EveryThreadReadsOneLastingTextAndACopyBuildsItsOwn) {
    // The text is checked to be the same one from several threads. Changing the copy's string
    // leaves its text equal, since the text names only the type, but the copy's text must live at
    // a different address.
    const auto error = std::make_exception_ptr(InvalidDate("2024-13-45"));
    foundationtest::expectOneTextReadFromAnyThread(
        error, "The operation couldn't be completed. (InvalidDate)");

    const auto& original = dynamic_cast<const InvalidDate&>(foundationtest::heldError(error));
    InvalidDate copy = original;
    copy.string = "later";
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_NE(copy.what(), original.what());
}

}  // namespace
