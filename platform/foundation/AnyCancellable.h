#pragma once

#include <functional>
#include <utility>

namespace foundation {

// Runs its cancel action once: when cancelled, or else when destroyed. Move-only; `cancel`
// may be called from any thread, but not on one object from two threads at once.
class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    AnyCancellable(AnyCancellable&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr)) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ~AnyCancellable() { cancel(); }

    void cancel() noexcept {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

private:
    std::function<void()> cancel_;
};

}  // namespace foundation
