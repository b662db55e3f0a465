#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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
template <class V>
class LoadContinuation {
public:
    explicit LoadContinuation(std::function<void(LoadOutcome<V>)> resume)
        : state_(std::make_shared<State>(std::move(resume))) {}

    void resume(V value) const { finish(LoadOutcome<V>(std::move(value))); }
    void resume(std::exception_ptr error) const { finish(LoadOutcome<V>(std::move(error))); }
    void resumeReturningInitialValue() const { finish(LoadOutcome<V>(KeepInitialValue{})); }

private:
    struct State {
        explicit State(std::function<void(LoadOutcome<V>)> resume) : resume(std::move(resume)) {}
        std::once_flag once;
        std::function<void(LoadOutcome<V>)> resume;
    };

    void finish(LoadOutcome<V> outcome) const {
        std::call_once(state_->once, [&] { state_->resume(std::move(outcome)); });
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
