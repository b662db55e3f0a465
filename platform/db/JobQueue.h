#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace db {

// Runs jobs one after the other on a background thread of its own, in the order they
// were posted. The thread starts with the first job.
//
// Each job runs with the dependency values of the thread that posted it. Destruction
// runs every job already posted, then ends the thread; it may even happen on that
// thread (a job that held the last reference to the queue's owner), in which case the
// remaining jobs run there before the destructor returns.
class JobQueue {
public:
    using Job = std::function<void()>;

    JobQueue() = default;
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Any thread. A job should not throw; if it does, the error is reported as an issue.
    void post(Job job);

    // True inside a job of this queue, where waiting for a later job waits forever.
    bool isCurrentThread() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable posted;
        std::deque<Job> jobs;
        bool stopping = false;
        std::thread::id worker;
    };

    static void run(const std::shared_ptr<State>& state);
    static void runJob(Job& job) noexcept;

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

}  // namespace db
