#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/foundation/Dependencies.h"

namespace foundation {

// Background work on a thread of its own, with a stop source for cancellation.
//
// The body runs with the dependency values of the thread that started it, and gets the
// task's stop token; a cancelled body sees CancellationError at its next suspension
// point (a clock sleep, a wait). Destroying or reassigning a handle cancels the task if it
// is still running and joins its thread, so a task never outlives its owner.
template <class T = void>
class TaskHandle {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    TaskHandle() = default;

    template <class Body>
    explicit TaskHandle(Body&& body) : state_(std::make_shared<State>()) {
        thread_ = std::jthread([state = state_, snapshot = currentDependencies(),
                                body = std::forward<Body>(body)](std::stop_token token) mutable {
            DependencyScope scope(std::move(snapshot));
            try {
                if constexpr (std::is_void_v<T>) {
                    body(token);
                    state->finish(std::monostate{}, nullptr);
                } else {
                    state->finish(body(token), nullptr);
                }
            } catch (...) {
                state->finish(std::nullopt, std::current_exception());
            }
        });
    }

    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~TaskHandle() { release(); }

    bool isValid() const { return state_ != nullptr; }
    void cancel() {
        if (thread_.joinable()) thread_.request_stop();
    }
    bool isCancelled() const { return thread_.get_stop_token().stop_requested(); }

    bool isFinished() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Blocks until the body ends and gives its result or rethrows its error. A stop of
    // `waiter` (the waiting task's own token) cancels this task too, then still waits
    // for it, so nothing outlives the wait. A non-void result can be taken once.
    T wait(std::stop_token waiter = {}) {
        if (!state_) throw std::logic_error("wait on an empty task handle");
        if (std::this_thread::get_id() == thread_.get_id())
            throw std::logic_error("a task cannot wait for itself");
        std::stop_callback passThrough(waiter, [this] { thread_.request_stop(); });
        std::unique_lock lock(state_->mutex);
        state_->finished.wait(lock, [&] { return state_->done; });
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) {
            if (!state_->value) throw std::logic_error("the task's result was already taken");
            T value = std::move(*state_->value);
            state_->value.reset();
            return value;
        }
    }

private:
    // A task still running is cancelled and joined. A finished one is only joined: its
    // stop token stays unstopped, so what it sent before ending is not taken for the
    // work of a cancelled task.
    //
    // A handle released by its own task (the task held the last reference to the handle's
    // owner) lets the thread end by itself: it cannot join itself, and the state it still
    // writes is shared with it.
    void release() noexcept {
        if (!thread_.joinable()) return;
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
            return;
        }
        if (!isFinished()) thread_.request_stop();
        thread_.join();
    }

    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;

        void finish(std::optional<Stored> result, std::exception_ptr failure) {
            {
                std::lock_guard lock(mutex);
                value = std::move(result);
                error = std::move(failure);
                done = true;
            }
            finished.notify_all();
        }
    };

    std::shared_ptr<State> state_;
    std::jthread thread_;  // declared last: joined before the state it writes is released
};

}  // namespace foundation
