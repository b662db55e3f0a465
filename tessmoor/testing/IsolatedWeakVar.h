#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tessmoor {

// A weak reference behind a plain (non-recursive) lock, read and written only while the
// lock is held: how an in-memory database refers back to the container that owns it
// without keeping it alive. The lock is never held while anything else is called.
template <class T>
class IsolatedWeakVar {
public:
    IsolatedWeakVar() = default;
    IsolatedWeakVar(const IsolatedWeakVar&) = delete;
    IsolatedWeakVar& operator=(const IsolatedWeakVar&) = delete;

    // The object, or null once it is gone or when none was set.
    std::shared_ptr<T> value() const {
        std::lock_guard lock(lock_);
        return value_.lock();
    }

    // Stores `value` unless a live object is already held; returns whether it stored.
    bool setIfEmpty(const std::shared_ptr<T>& value) {
        std::lock_guard lock(lock_);
        if (value_.lock()) return false;
        value_ = value;
        return true;
    }

private:
    mutable std::mutex lock_;
    std::weak_ptr<T> value_;
};

}  // namespace tessmoor
