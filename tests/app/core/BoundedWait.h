#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace quorvane::testing {

// How long a test waits for work of its own threads before it calls that a failure.
inline constexpr std::chrono::seconds kWaitLimit{20};

// Runs a blocking wait on a thread of its own and gives up after `limit`: true when the
// wait returned in time. A wait that never returns is left behind, blocked, rather than
// blocking the test; `blocking` must own what it waits on.
inline bool finishesWithin(std::function<void()> blocking,
                           std::chrono::seconds limit = kWaitLimit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([blocking = std::move(blocking), done] {
        try {
            blocking();
        } catch (...) {
            // The waiter's own error still ends the wait; the test checks what it needs.
        }
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// Polls `condition` until it holds or `limit` passes; for state that other threads change.
inline bool holdsWithin(const std::function<bool()>& condition,
                        std::chrono::seconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace quorvane::testing
