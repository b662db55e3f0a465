/*
 * Tests SharedReader, a value holder bound to a key that loads and subscribes, where readers of
 * keys with equal ids share one live source, copies and members follow a re-point, and load
 * errors, cancellation and throwing listeners are handled. A FakeKey records every load and
 * subscribe call into a shared Backing, answers loads at once or parks them for a test thread to
 * resume, and pushes changes or errors to each subscriber it handed out. Helper threads run
 * blocking loads while the test thread waits on Backing's condition variable before checking
 * isLoading or resuming. The LoadContinuation test checks that a throwing store or delivery still
 * releases the waiter once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/arch/SharedReader.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"

using namespace arch;

namespace {

// What lies behind a fake key: the value a load gives, the loads asked for, the live
// subscribers. A load is answered at once unless `holdLoads` is set; then the test answers.
struct Backing {
    // Guards calls, heldLoads and subscribers, and value inside load; every reader of those fields
    // here takes it, and the condition variable below waits on it.
    std::mutex mutex;
    // Notified when a load is parked, so a test thread can wait until the reader is really inside
    // its load before it checks isLoading or resumes the continuation.
    std::condition_variable loadAsked;
    int value = 0;
    bool failLoads = false;
    bool holdLoads = false;
    // Checked before holdLoads and failLoads, so a throwing key throws even when loads are also
    // held or failing.
    bool throwLoads = false;  // the key throws before it resumes
    std::vector<std::string> calls;
    // Parked continuations stay in this vector after being resumed, which is why the second wait
    // in the loading test waits for a size of 2 rather than for a non-empty vector.
    std::vector<LoadContinuation<int>> heldLoads;
    // Held by shared_ptr so a subscription's cancel closure can find and erase its own entry by
    // pointer identity.
    std::vector<std::shared_ptr<SharedSubscriber<int>>> subscribers;

    // Delivers `next` to every live subscriber, as an observed change would.
    void change(int next) {
        // The subscriber list is copied under the lock and called after it is released, so a
        // callback that reaches back into the backing, such as a subscription cancel that locks
        // this mutex, does not block on the lock held here.
        std::vector<std::shared_ptr<SharedSubscriber<int>>> live;
        {
            std::lock_guard lock(mutex);
            value = next;
            live = subscribers;
        }
        for (const auto& subscriber : live) subscriber->yieldValue(next);
    }
    void fail() {
        std::vector<std::shared_ptr<SharedSubscriber<int>>> live;
        {
            std::lock_guard lock(mutex);
            live = subscribers;
        }
        for (const auto& subscriber : live) {
            subscriber->yieldError(std::make_exception_ptr(std::runtime_error("observed")));
        }
    }
    // Returns a copy taken under the lock, so a test can compare it while another thread may still
    // be appending.
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::size_t liveSubscribers() {
        std::lock_guard lock(mutex);
        return subscribers.size();
    }
};

class FakeKey final : public SharedReaderKey<int> {
public:
    FakeKey(std::string name, std::shared_ptr<Backing> backing)
        : name_(std::move(name)), backing_(std::move(backing)) {}

    AnyHashable id() const override { return AnyHashable(name_); }

    // Only user-initiated loads consult the flags; an initial load always resumes with the
    // reader's own initial value. The branches are checked in order throw, hold, fail, answer, and
    // the lock is dropped before each resume so nothing resume runs executes under the backing's
    // mutex.
    void load(LoadContext<int> context, LoadContinuation<int> continuation) const override {
        std::unique_lock lock(backing_->mutex);
        // Produces entries such as "a initial load" or "b load", which the tests compare against
        // to tell an opening load from a user load.
        backing_->calls.push_back(name_ + (context.isUserInitiated() ? " load" : " initial load"));
        if (!context.isUserInitiated()) {
            lock.unlock();
            continuation.resumeReturningInitialValue();
        } else if (backing_->throwLoads) {
            // The unique_lock releases the mutex during unwinding, so the throw leaves the backing
            // usable for the next load.
            throw std::runtime_error("no load today");
        } else if (backing_->holdLoads) {
            // Parked while still under the lock, so a thread woken by the notify always finds the
            // continuation in heldLoads.
            backing_->heldLoads.push_back(continuation);
            backing_->loadAsked.notify_all();
        } else if (backing_->failLoads) {
            lock.unlock();
            continuation.resume(std::make_exception_ptr(std::runtime_error("load failed")));
        } else {
            const int value = backing_->value;
            lock.unlock();
            continuation.resume(value);
        }
    }

    // Wraps the subscriber so it can be shared with the cancel closure; the closure captures the
    // Backing by shared_ptr, so cancelling keeps working even after this key is gone.
    SharedSubscription subscribe(LoadContext<int> context,
                                 SharedSubscriber<int> subscriber) const override {
        auto shared = std::make_shared<SharedSubscriber<int>>(std::move(subscriber));
        {
            std::lock_guard lock(backing_->mutex);
            backing_->calls.push_back(
                name_ + (context.isUserInitiated() ? " subscribe" : " initial subscribe"));
            backing_->subscribers.push_back(shared);
        }
        return SharedSubscription([backing = backing_, shared] {
            std::lock_guard lock(backing->mutex);
            std::erase(backing->subscribers, shared);
        });
    }

private:
    std::string name_;
    std::shared_ptr<Backing> backing_;
};

// Each call makes a new key object; two keys with the same name report equal ids, which is how
// separate key objects lead to one shared source.
std::shared_ptr<const SharedReaderKey<int>> key(const std::string& name,
                                                const std::shared_ptr<Backing>& backing) {
    return std::make_shared<FakeKey>(name, backing);
}

// Rethrows to read what(); only std::exception types are caught, which covers every error these
// tests produce.
std::string message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The second reader finds the first's live source by id, so it shows 1 and adds no calls. Dropping
// the first leaves one subscriber because the second still holds the source; replacing the second
// with a keyless reader cancels the last subscription. A third reader then opens a fresh source
// and keeps its own initial 3.
TEST(SharedReader, ReadersOfEqualKeysShareOneSourceWhileOneLives) {
    auto backing = std::make_shared<Backing>();
    // Held in an optional so the test can destroy it part way through with reset.
    std::optional<SharedReader<int>> first(std::in_place, key("a", backing), 1);
    SharedReader<int> second(key("a", backing), 2);
    EXPECT_EQ(second.value(), 1);  // the live source's value, not its own initial one
    EXPECT_EQ(backing->recorded(),
              (std::vector<std::string>{"a initial load", "a initial subscribe"}));
    backing->change(5);
    EXPECT_EQ(first->value(), 5);
    EXPECT_EQ(second.value(), 5);

    first.reset();
    EXPECT_EQ(backing->liveSubscribers(), 1u);
    second = SharedReader<int>(7);
    EXPECT_EQ(backing->liveSubscribers(), 0u);
    SharedReader<int> third(key("a", backing), 3);
    EXPECT_EQ(third.value(), 3);
}

TEST(SharedReader, AConstantNeverLoadsNorFails) {
    // A constant has no key, so load has nothing to call and neither isLoading nor loadError ever
    // changes.
    SharedReader<int> constant = SharedReader<int>::constant(4);
    constant.load();
    EXPECT_EQ(constant.value(), 4);
    EXPECT_FALSE(constant.isLoading());
    EXPECT_EQ(constant.loadError(), nullptr);
}

// An observed error leaves the value at 1 and stays until a value arrives; change(2) both sets the
// value and clears the error.
TEST(SharedReader, ObservedErrorsAreKeptUntilTheNextValue) {
    auto backing = std::make_shared<Backing>();
    SharedReader<int> reader(key("a", backing), 1);
    backing->fail();
    EXPECT_EQ(message(reader.loadError()), "observed");
    EXPECT_EQ(reader.value(), 1);
    backing->change(2);
    EXPECT_EQ(reader.loadError(), nullptr);
    EXPECT_EQ(reader.value(), 2);
}

// The copy shares the reader's source slot, so re-pointing the reader moves the copy too. A
// re-point records a user load followed by a user subscribe, with no initial calls; a later
// keyless load reloads the current key without subscribing again, so the last entry is "b load".
TEST(SharedReader, ARePointLoadsThenObservesAndEveryCopyFollows) {
    auto backing = std::make_shared<Backing>();
    SharedReader<int> reader(9);
    SharedReader<int> copy = reader;
    backing->value = 6;
    reader.load(key("b", backing));
    EXPECT_EQ(copy.value(), 6);
    EXPECT_EQ(backing->recorded(), (std::vector<std::string>{"b load", "b subscribe"}));
    backing->change(8);
    EXPECT_EQ(copy.value(), 8);

    reader.load();
    EXPECT_EQ(backing->recorded().back(), "b load");
}

// The load error reaches the caller, the value stays 3 and loadError is set, yet the reader has
// already subscribed to the new key, so change(4) arrives and clears the error.
TEST(SharedReader, AFailedLoadThrowsAndLeavesTheReaderOnTheNewKey) {
    auto backing = std::make_shared<Backing>();
    SharedReader<int> reader(3);
    backing->failLoads = true;
    EXPECT_THROW(reader.load(key("c", backing)), std::runtime_error);
    EXPECT_EQ(reader.value(), 3);
    EXPECT_EQ(message(reader.loadError()), "load failed");
    backing->change(4);  // the new key is observed all the same
    EXPECT_EQ(reader.value(), 4);
    EXPECT_EQ(reader.loadError(), nullptr);
}

// After takeSource, a holds b's source for key b on its own, so b's re-point to key c, which loads
// 10, does not reach a, which stays at 2.
TEST(SharedReader, TakingAnotherReadersSourceKeepsItAfterTheOtherMovesOn) {
    auto backing = std::make_shared<Backing>();
    SharedReader<int> a(key("a", backing), 1);
    SharedReader<int> b(key("b", backing), 2);
    a.takeSource(b);
    EXPECT_EQ(a.value(), 2);
    backing->value = 10;
    b.load(key("c", backing));
    EXPECT_EQ(b.value(), 10);
    EXPECT_EQ(a.value(), 2);
}

TEST(SharedReader, AMemberFollowsItsReaderThroughRePoints) {
    auto backing = std::make_shared<Backing>();
    SharedReader<int> reader(key("a", backing), 1);
    // The member maps each value of the reader through the lambda, so 1 shows as 2, 5 as 10 and,
    // after the re-point loads 7, 14.
    auto doubled = reader.member([](const int& value) { return value * 2; });
    EXPECT_EQ(doubled.value(), 2);
    backing->change(5);
    EXPECT_EQ(doubled.value(), 10);
    backing->fail();
    EXPECT_EQ(message(doubled.loadError()), "observed");
    backing->value = 7;
    reader.load(key("b", backing));
    EXPECT_EQ(doubled.value(), 14);
    // A member has no key of its own, so its load reloads whatever key its reader is on now.
    doubled.load();  // loads the reader's source
    EXPECT_EQ(backing->recorded().back(), "b load");
}

TEST(SharedReader, ASubscriptionHearsTheCurrentValueThenEveryChange) {
    auto backing = std::make_shared<Backing>();
    SharedReader<int> reader(key("a", backing), 1);
    std::vector<int> heard;
    // The listener skips repeats, so the test holds whether or not a value is delivered more than
    // once; it hears the current 1 at once, then 2 and 3, and nothing after cancel.
    auto subscription = reader.subscribe([&](const int& value) {
        if (heard.empty() || heard.back() != value) heard.push_back(value);
    });
    backing->change(2);
    backing->change(3);
    subscription.cancel();
    backing->change(4);
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
}

// The first load blocks in the key until resume(12), and isLoading is checked only after the wait
// shows the load has begun. The second, keyless load reloads "slow", is parked as the second
// continuation and is ended by the stop token, which throws cancellation and leaves nothing
// loading.
TEST(SharedReader, LoadingIsTrueWhileALoadIsUnderWayAndAStopEndsTheWait) {
    auto backing = std::make_shared<Backing>();
    backing->holdLoads = true;
    SharedReader<int> reader(0);
    std::exception_ptr outcome;
    std::thread loading([&] {
        try {
            reader.load(key("slow", backing));
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    {
        // The wait runs under the backing's mutex, the lock the key parks continuations under, so
        // the predicate sees heldLoads consistently.
        std::unique_lock lock(backing->mutex);
        backing->loadAsked.wait(lock, [&] { return !backing->heldLoads.empty(); });
    }
    EXPECT_TRUE(reader.isLoading());
    backing->heldLoads.front().resume(12);
    loading.join();
    EXPECT_EQ(outcome, nullptr);
    EXPECT_FALSE(reader.isLoading());
    EXPECT_EQ(reader.value(), 12);

    std::stop_source stop;
    std::thread stopped([&] {
        try {
            reader.load(stop.get_token());
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    {
        std::unique_lock lock(backing->mutex);
        backing->loadAsked.wait(lock, [&] { return backing->heldLoads.size() == 2; });
    }
    stop.request_stop();
    stopped.join();
    EXPECT_TRUE(foundation::isCancellation(outcome));
    EXPECT_FALSE(reader.isLoading());
}

// A listener that throws when the loaded value lands is reported; the listeners after it
// still hear the value, and the load's waiter is released all the same.
TEST(SharedReader, AThrowingListenerNeitherHoldsTheLoadNorSilencesTheOthers) {
    // The throwing listener is subscribed before the recording one, so the test shows a later
    // listener still hears 12 after an earlier one throws.
    auto backing = std::make_shared<Backing>();
    backing->holdLoads = true;
    SharedReader<int> reader(0);
    auto throwing = reader.subscribe([](const int& value) {
        if (value == 12) throw std::runtime_error("listener failed");
    });
    std::mutex heardMutex;
    std::vector<int> heard;
    auto listening = reader.subscribe([&](const int& value) {
        std::lock_guard lock(heardMutex);
        heard.push_back(value);
    });

    std::promise<std::exception_ptr> loaded;
    auto outcome = loaded.get_future();
    // Stopping this token after the bounded wait ends a load that never returned, so join below
    // cannot hang.
    std::stop_source giveUp;  // only so that a broken build ends the test
    std::thread loading([&] {
        try {
            reader.load(key("slow", backing), giveUp.get_token());
            loaded.set_value(nullptr);
        } catch (...) {
            loaded.set_value(std::current_exception());
        }
    });
    {
        std::unique_lock lock(backing->mutex);
        backing->loadAsked.wait(lock, [&] { return !backing->heldLoads.empty(); });
    }
    foundation::IssueCollector issues;
    std::exception_ptr resumeError;
    // The listener failure is expected to be reported while resume runs, so the collector is
    // installed as the issue sink only around that call.
    foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            values.set<foundation::IssueSinkKey>(issues.sink());
        },
        [&] {
            try {
                backing->heldLoads.front().resume(12);
            } catch (...) {
                resumeError = std::current_exception();
            }
        });
    // Waits at most 20 seconds for the loading thread to report, so a waiter that is never
    // released fails the test instead of hanging it.
    const bool released = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    giveUp.request_stop();
    loading.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(outcome.get(), nullptr);
    EXPECT_EQ(resumeError, nullptr);
    EXPECT_EQ(reader.value(), 12);
    EXPECT_FALSE(reader.isLoading());
    {
        std::lock_guard lock(heardMutex);
        EXPECT_NE(std::find(heard.begin(), heard.end(), 12), heard.end());
    }
    // Exactly one issue: the listener's error, reported instead of being thrown to the resumer or
    // to the waiter.
    ASSERT_EQ(issues.count(), 1u);
    EXPECT_EQ(message(issues.issues()[0].error), "listener failed");
}

// Whatever storing the outcome throws, or handing it over, the waiter is released once and
// the error goes on to whoever resumed.
TEST(LoadContinuation, ReleasesTheWaiterWhenStoringOrDeliveringThrows) {
    // Three ways to resume: plainly, with a delivery callback that delivers, and with one that
    // throws before delivering. With the always-throwing store, each must throw to the resumer and
    // still run the release callback once.
    const std::function<void(const LoadContinuation<int>&)> resumes[] = {
        [](const LoadContinuation<int>& c) { c.resume(1); },
        [](const LoadContinuation<int>& c) {
            c.resume(LoadOutcome<int>(1), [](auto deliver) { deliver(); });
        },
        [](const LoadContinuation<int>& c) {
            c.resume(LoadOutcome<int>(1),
                     [](auto) { throw std::runtime_error("no thread to deliver on"); });
        },
    };
    for (std::size_t i = 0; i < std::size(resumes); ++i) {
        SCOPED_TRACE(i);
        bool released = false;
        // The first callback stores the outcome and always throws here; the second releases the
        // waiter and flags a second call.
        const LoadContinuation<int> continuation(
            [](LoadOutcome<int>) { throw std::runtime_error("store failed"); },
            [&](std::exception_ptr) {
                EXPECT_FALSE(released) << "released twice";
                released = true;
            });
        EXPECT_THROW(resumes[i](continuation), std::runtime_error);
        EXPECT_TRUE(released);
        // If this reached the release callback again, the "released twice" expectation would fail.
        continuation.resume(2);  // a later resume is ignored
    }
}

// A key that throws instead of resuming ends the load: its error comes out and nothing is
// loading any more.
TEST(SharedReader, AKeyThatThrowsBeforeResumingLeavesNoLoadUnderWay) {
    // The thrown error reaches the caller and isLoading is false; the keyless load that follows
    // reloads the "throwing" key, which shows the reader stayed on it, and now returns 4.
    auto backing = std::make_shared<Backing>();
    backing->throwLoads = true;
    SharedReader<int> reader(0);
    EXPECT_THROW(reader.load(key("throwing", backing)), std::runtime_error);
    EXPECT_FALSE(reader.isLoading());
    backing->throwLoads = false;
    backing->value = 4;
    reader.load();
    EXPECT_EQ(reader.value(), 4);
    EXPECT_FALSE(reader.isLoading());
}

// A waiter that gave up before its load began is not waited for, even when the load is
// answered before the wait would start; the reader still moves to the new key and follows it.
TEST(SharedReader, ALoadStoppedBeforeItBeginsThrowsCancellationAndTheReaderFollowsTheKey) {
    // The token is stopped before load starts, so load throws CancellationError without waiting,
    // although the key would answer 5 at once; change(7) still reaches the reader, which shows it
    // subscribed to the new key.
    auto backing = std::make_shared<Backing>();
    backing->value = 5;
    SharedReader<int> reader(0);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(reader.load(key("quick", backing), stop.get_token()),
                 foundation::CancellationError);
    EXPECT_FALSE(reader.isLoading());
    backing->change(7);
    EXPECT_EQ(reader.value(), 7);
}

}  // namespace
