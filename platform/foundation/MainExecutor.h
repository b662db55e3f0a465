#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace foundation {

// Where "main thread" work runs: state, reducers and views are touched only there.
// `post` may be called from any thread.
class MainExecutor {
public:
    using Job = std::function<void()>;
    virtual ~MainExecutor() = default;
    virtual void post(Job job) = 0;
};

// Runs each job at once on the posting thread.
class InlineExecutor final : public MainExecutor {
public:
    void post(Job job) override { job(); }
};

// Queues jobs until a test drains them, so a test decides when main-thread work runs.
class ManualExecutor final : public MainExecutor {
public:
    void post(Job job) override;

    // Runs the queued jobs, including those they post, until the queue is empty.
    // Returns how many ran.
    std::size_t runAll();
    // Runs one job if there is one.
    bool runOne();
    // Blocks until a job is queued, then runs it.
    void waitAndRunOne();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> jobs_;
};

}  // namespace foundation
