/*
 * Tests AsyncStream, a buffer fed through a producer-side continuation and drained by next, and
 * NotificationCenter, which delivers posts to observers by name and can expose them as a stream.
 * In each test here, the onTermination handler runs once, whether the end comes from finish, a
 * cancelled consumer or the stream being destroyed, and yield then returns false.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/arch/AsyncStream.h"
#include "platform/arch/NotificationCenter.h"
#include "platform/foundation/TaskHandle.h"

using arch::AsyncStream;
using arch::NotificationCenter;
using foundation::CancellationError;
using foundation::TaskHandle;

namespace {

// Values buffered before finish are still handed out, then next gives nullopt; yield after finish
// returns false and a second finish does not run the handler again.
TEST(AsyncStream, FinishDrainsTheBufferThenEnds) {
    auto [stream, continuation] = AsyncStream<int>::make();
    int terminations = 0;
    continuation.onTermination([&] { ++terminations; });
    EXPECT_TRUE(continuation.yield(1));
    EXPECT_TRUE(continuation.yield(2));
    continuation.finish();
    EXPECT_FALSE(continuation.yield(3));
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), 2);
    EXPECT_EQ(stream.next(), std::nullopt);
    continuation.finish();
    EXPECT_EQ(terminations, 1);
}

// Cancelling the consumer makes its blocking next throw CancellationError; the stream terminates
// once and later yields are refused.
TEST(AsyncStream, StoppedConsumerTerminatesOnceAndProducersSeeIt) {
    auto [stream, continuation] = AsyncStream<int>::make();
    std::atomic<int> terminations = 0;
    continuation.onTermination([&] { ++terminations; });
    TaskHandle<> consumer([&stream = stream](std::stop_token token) {
        for (;;) stream.next(token);
    });
    continuation.yield(1);
    consumer.cancel();
    EXPECT_THROW(consumer.wait(), CancellationError);
    EXPECT_EQ(terminations.load(), 1);
    EXPECT_FALSE(continuation.yield(2));
    EXPECT_TRUE(continuation.isTerminated());
}

// The builder keeps a copy of the continuation, which outlives the stream. Destroying the stream
// terminates it; a handler added after that runs at once.
TEST(AsyncStream, DestroyingTheStreamTerminatesIt) {
    std::optional<AsyncStream<int>::Continuation> continuation;
    int terminations = 0;
    {
        auto stream = AsyncStream<int>::make([&](const auto& c) {
            continuation = c;
            c.onTermination([&] { ++terminations; });
        });
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(continuation->yield(1));
    bool lateHandlerRan = false;
    continuation->onTermination([&] { lateHandlerRan = true; });
    EXPECT_TRUE(lateHandlerRan);
}

// The second observer removes the first during the first post, after the first has already run, so
// the second post reaches only the second observer; nothing is posted to "b". The stream sees only
// "changed" posts and removes its observer when destroyed.
TEST(NotificationCenter, DeliversByNameInOrderAndStreamsUnsubscribeOnEnd) {
    auto center = std::make_shared<NotificationCenter>();
    std::vector<std::string> seen;
    const auto first =
        center->addObserver("a", [&](const auto& n) { seen.push_back("1:" + n.name); });
    center->addObserver("a", [&](const auto& n) {
        seen.push_back("2:" + n.name);
        center->removeObserver(first);
    });
    center->addObserver("b", [&](const auto& n) { seen.push_back("3:" + n.name); });
    center->post("a");
    center->post("a");
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "2:a", "2:a"}));

    {
        auto stream = center->notifications("changed");
        EXPECT_EQ(center->observerCount("changed"), 1u);
        center->post("changed");
        center->post("other");
        center->post("changed");
        EXPECT_EQ(stream.next()->name, "changed");
        EXPECT_EQ(stream.next()->name, "changed");
    }
    EXPECT_EQ(center->observerCount("changed"), 0u);

    auto outliving = center->notifications("x");
    center.reset();  // the stream does not keep the center alive, nor touch it when it ends
}

}  // namespace
