/*
 * ManualExecutor keeps a locked first-in, first-out queue of jobs. `post` appends a job and wakes
 * any waiter, and the run methods pop under the lock but invoke each job outside it.
 */
#include "platform/foundation/MainExecutor.h"

namespace foundation {

void ManualExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    posted_.notify_all();
}

bool ManualExecutor::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // Running the job unlocked lets it post further jobs without deadlocking on the mutex; runAll
    // then picks those up in the same drain.
    job();
    return true;
}

std::size_t ManualExecutor::runAll() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

void ManualExecutor::waitAndRunOne() {
    {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and a job posted before the wait began.
        posted_.wait(lock, [&] { return !jobs_.empty(); });
    }
    runOne();
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace foundation
