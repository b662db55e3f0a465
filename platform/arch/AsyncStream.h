#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/foundation/Error.h"

namespace arch {

// A stream of values with one consumer and any number of producers.
//
// Producers `yield` through a Continuation; the consumer takes values in order with
// `next`. The stream terminates once: when a producer finishes it (the consumer then
// drains what is buffered and gets nullopt), or when the consumer stops (its token is
// stopped while waiting, or the stream is destroyed). The termination handler runs
// exactly once, on the thread that terminated the stream, outside any lock; producers
// use it to remove what feeds the stream.
template <class T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::condition_variable_any available;
        std::deque<T> buffer;
        bool finished = false;    // no more values will come
        bool terminated = false;  // the termination handler has been claimed
        std::function<void()> onTermination;

        // Marks the stream terminated and hands back the handler to run, if not yet run.
        std::function<void()> claimTermination() {
            if (terminated) return nullptr;
            terminated = true;
            finished = true;
            return std::move(onTermination);
        }
    };

public:
    class Continuation {
    public:
        // Buffers `value` for the consumer; false once the stream has terminated.
        bool yield(T value) const {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished) return false;
                state_->buffer.push_back(std::move(value));
            }
            state_->available.notify_all();
            return true;
        }

        // Ends the stream after what is buffered.
        void finish() const {
            std::function<void()> handler;
            {
                std::lock_guard lock(state_->mutex);
                handler = state_->claimTermination();
            }
            state_->available.notify_all();
            if (handler) handler();
        }

        // Runs once when the stream terminates; at once if it already has.
        void onTermination(std::function<void()> handler) const {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->terminated) {
                    state_->onTermination = std::move(handler);
                    return;
                }
            }
            handler();
        }

        bool isTerminated() const {
            std::lock_guard lock(state_->mutex);
            return state_->terminated;
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncStream, Continuation> make() {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Continuation(state)};
    }

    // A stream built by `build`, which receives the continuation at once.
    static AsyncStream make(const std::function<void(const Continuation&)>& build) {
        auto [stream, continuation] = make();
        build(continuation);
        return std::move(stream);
    }

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            terminate();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { terminate(); }

    // The next value; nullopt once the stream is finished and drained. Throws
    // CancellationError (and terminates the stream) when `token` is stopped.
    std::optional<T> next(std::stop_token token = {}) {
        std::unique_lock lock(state_->mutex);
        state_->available.wait(lock, token,
                               [&] { return !state_->buffer.empty() || state_->finished; });
        if (!state_->buffer.empty()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
        if (state_->finished) return std::nullopt;
        lock.unlock();
        terminate();
        throw foundation::CancellationError();
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void terminate() {
        if (!state_) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(state_->mutex);
            handler = state_->claimTermination();
        }
        if (handler) handler();
    }

    std::shared_ptr<State> state_;
};

}  // namespace arch
