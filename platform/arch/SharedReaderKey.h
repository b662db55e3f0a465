#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/arch/AnyHashable.h"
#include "platform/foundation/AnyCancellable.h"

namespace arch {

// Why a key is asked to load: for a new reader that brings its initial value, or because
// the user asked (a re-point or a reload).
template <class V>
class LoadContext {
public:
    static LoadContext initialValue(V value) { return LoadContext(std::move(value)); }
    static LoadContext userInitiated() { return LoadContext(std::nullopt); }

    bool isUserInitiated() const { return !initialValue_; }
    // The reader's initial value; none when user-initiated.
    const std::optional<V>& initialValue() const { return initialValue_; }

private:
    explicit LoadContext(std::optional<V> initial) : initialValue_(std::move(initial)) {}
    std::optional<V> initialValue_;
};

// What a load ends with.
struct KeepInitialValue {};
template <class V>
using LoadOutcome = std::variant<V, std::exception_ptr, KeepInitialValue>;

// Resumes a load once, from any thread; later resumes are ignored. Copies share the once.
//
// Resuming does two things: it stores the outcome (`store`) and it releases whoever waits for
// the load (`release`, given the error, none for a value or for keeping the initial value).
// The plain resumes store, then release, so a released waiter finds the outcome stored. A key
// whose values must reach readers on another thread (the main one, where the waiter may be)
// hands the storing to that thread and then releases at once, so a waiter never waits for a
// thread it blocks. Either way the waiter is released whatever the storing or the handing
// over throws; that error then goes on to the caller of the resume. `release` must not throw.
template <class V>
class LoadContinuation {
public:
    // Runs the action it is given, now or later, on a thread of its choosing.
    using Deliver = std::function<void(std::function<void()>)>;

    explicit LoadContinuation(std::function<void(LoadOutcome<V>)> store,
                              std::function<void(std::exception_ptr)> release = {})
        : state_(std::make_shared<State>(std::move(store), std::move(release))) {}

    void resume(V value) const { finish(LoadOutcome<V>(std::move(value))); }
    void resume(std::exception_ptr error) const { finish(LoadOutcome<V>(std::move(error))); }
    void resumeReturningInitialValue() const { finish(LoadOutcome<V>(KeepInitialValue{})); }

    // Hands the storing of `outcome` to `deliver`, then releases the waiter: a `deliver` that
    // runs the action at once has stored the outcome by then, one that posts it has not.
    void resume(LoadOutcome<V> outcome, const Deliver& deliver) const {
        if (state_->resumed.exchange(true)) return;
        const Release release(*state_, errorOf(outcome));
        deliver([state = state_, outcome = std::move(outcome)]() mutable {
            state->store(std::move(outcome));
        });
    }

private:
    struct State {
        State(std::function<void(LoadOutcome<V>)> store,
              std::function<void(std::exception_ptr)> release)
            : store(std::move(store)), release(std::move(release)) {}
        std::atomic<bool> resumed{false};
        std::function<void(LoadOutcome<V>)> store;
        std::function<void(std::exception_ptr)> release;
    };

    // Releases the waiter when the resume ends, however it ends.
    class Release {
    public:
        Release(const State& state, std::exception_ptr error)
            : state_(state), error_(std::move(error)) {}
        ~Release() {
            if (state_.release) state_.release(error_);
        }
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;

    private:
        const State& state_;
        std::exception_ptr error_;
    };

    static std::exception_ptr errorOf(const LoadOutcome<V>& outcome) {
        const auto* error = std::get_if<std::exception_ptr>(&outcome);
        return error ? *error : nullptr;
    }

    void finish(LoadOutcome<V> outcome) const {
        if (state_->resumed.exchange(true)) return;
        const Release release(*state_, errorOf(outcome));
        state_->store(std::move(outcome));
    }

    std::shared_ptr<State> state_;
};

// Receives what a key's observation produces, from any thread.
template <class V>
struct SharedSubscriber {
    std::function<void(V)> yieldValue;
    std::function<void(std::exception_ptr)> yieldError;
};

// Ends an observation or a listening when cancelled or destroyed.
using SharedSubscription = foundation::AnyCancellable;

// A source of a shared value: it loads on demand and observes what it reads. Keys whose
// `id`s are equal stand for one source, which readers share. A key is immutable and used
// from any thread.
template <class V>
class SharedReaderKey {
public:
    virtual ~SharedReaderKey() = default;

    virtual AnyHashable id() const = 0;
    // Resumes `continuation` once: with a value, an error, or (for an initial load) the
    // instruction to keep the initial value.
    virtual void load(LoadContext<V> context, LoadContinuation<V> continuation) const = 0;
    // Starts observing; the subscription's end stops it.
    virtual SharedSubscription subscribe(LoadContext<V> context,
                                         SharedSubscriber<V> subscriber) const = 0;
};

}  // namespace arch
