#pragma once

#include <mutex>
#include <utility>

namespace foundation {

// A value behind a recursive lock, reachable only inside a closure, so no reference to
// it escapes the lock. Recursive because an engine callback may re-enter its owner.
template <class T>
class LockIsolated {
public:
    LockIsolated() = default;
    explicit LockIsolated(T value) : value_(std::move(value)) {}
    LockIsolated(const LockIsolated&) = delete;
    LockIsolated& operator=(const LockIsolated&) = delete;

    template <class F>
    decltype(auto) withValue(F&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(value_);
    }

    template <class F>
    decltype(auto) withValue(F&& body) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(static_cast<const T&>(value_));
    }

    T value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void setValue(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::recursive_mutex mutex_;
    T value_{};
};

}  // namespace foundation
