/*
 * Implements the out-of-line parts of fetch keys: main-executor delivery, the fallback to one
 * shared immediate scheduler, the hash of a key identity, and the cancellable wait behind a
 * subscription. Copies of a subscription share one state, so a task stored by awaitCancellation
 * can be cancelled through any copy.
 */
#include "tessmoor/database/FetchKey.h"

#include <condition_variable>
#include <mutex>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/MainExecutor.h"
#include "platform/sql/HashCombine.h"

namespace tessmoor {

void AnimatedScheduler::schedule(std::function<void()> action) const {
    // No animation runs on this platform: the value simply lands on the main executor.
    foundation::dependency<foundation::MainExecutorKey>()->post(std::move(action));
}

std::shared_ptr<const db::ValueObservationScheduler> FetchDelivery::effectiveScheduler() const {
    if (scheduler_) return scheduler_;
    // A function-local static, so every delivery without a scheduler shares one
    // ImmediateScheduler, made on first use.
    static const auto immediate = std::make_shared<const ImmediateScheduler>();
    return immediate;
}

std::size_t FetchKeyID::hash() const {
    std::size_t seed = std::hash<const void*>{}(databaseID);
    seed = sql::hashCombine(seed, request.hash());
    seed = sql::hashCombine(seed, requestTypeID.hash_code());
    // Presence is mixed in as its own step, before any scheduler hash.
    seed = sql::hashCombine(seed, scheduler ? 1 : 0);
    if (scheduler) seed = sql::hashCombine(seed, scheduler->hash());
    return seed;
}

FetchSubscription::FetchSubscription(std::function<void()> onCancel)
    : state_(std::make_shared<State>()) {
    state_->onCancel = std::move(onCancel);
}

void FetchSubscription::awaitCancellation(std::stop_token waiter) const {
    auto task = std::make_shared<foundation::TaskHandle<>>(
        [onCancel = state_->onCancel](std::stop_token token) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            // The predicate never holds, so only a stop of the task's token ends the wait, and
            // onCancel then runs.
            never.wait(lock, token, [] { return false; });
            onCancel();
        });
    // Stored before waiting, so that cancel() on another thread can reach this task; it replaces
    // any earlier one.
    state_->cancellable.setValue(task);
    task->wait(waiter);
}

void FetchSubscription::cancel() const {
    state_->cancellable.withValue([](auto& task) {
        if (task) task->cancel();
    });
}

}  // namespace tessmoor
