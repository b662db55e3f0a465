#include "platform/db/JobQueue.h"

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"

namespace db {

JobQueue::~JobQueue() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    if (!thread_.joinable()) return;
    if (state_->worker != std::this_thread::get_id()) {
        lock.unlock();
        state_->posted.notify_all();
        thread_.join();
        return;
    }
    // Destroyed by one of its own jobs: finish the queue here, where the owner is still
    // whole, and let the thread end by itself. It touches only the shared state from now.
    while (!state_->jobs.empty()) {
        Job job = std::move(state_->jobs.front());
        state_->jobs.pop_front();
        lock.unlock();
        runJob(job);
        lock.lock();
    }
    thread_.detach();
}

void JobQueue::post(Job job) {
    Job scoped = [snapshot = foundation::currentDependencies(), job = std::move(job)] {
        foundation::DependencyScope scope(snapshot);
        job();
    };
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(scoped));
        if (!thread_.joinable()) {
            thread_ = std::thread([state = state_] { run(state); });
            state_->worker = thread_.get_id();
        }
    }
    state_->posted.notify_one();
}

bool JobQueue::isCurrentThread() const {
    std::lock_guard lock(state_->mutex);
    return state_->worker == std::this_thread::get_id();
}

void JobQueue::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->posted.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty()) return;
        Job job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        runJob(job);
        job = nullptr;  // may destroy the queue's owner, and with it the queue
        lock.lock();
    }
}

void JobQueue::runJob(Job& job) noexcept {
    try {
        job();
    } catch (...) {
        foundation::reportIssue("A database job failed", std::current_exception());
    }
}

}  // namespace db
