/*
 * Numbers turns under one mutex; end records ended numbers and moves current_ past every run of
 * consecutive ended ones, waking waiters.
 */
#include "platform/foundation/TurnSequence.h"

#include "platform/foundation/Error.h"

namespace foundation {

std::shared_ptr<TurnSequence::Turn> TurnSequence::take() {
    std::lock_guard lock(mutex_);
    return std::shared_ptr<Turn>(new Turn(shared_from_this(), nextToTake_++));
}

void TurnSequence::end(std::uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        ended_.insert(number);
        // For example, with current_ 2 and {3,4} ended, ending turn 2 moves current_ to 5.
        while (!ended_.empty() && *ended_.begin() == current_) {
            ended_.erase(ended_.begin());
            ++current_;
        }
    }
    advanced_.notify_all();
}

void TurnSequence::Turn::wait(std::stop_token token) {
    std::unique_lock lock(sequence_->mutex_);
    if (!sequence_->advanced_.wait(lock, token, [&] { return sequence_->current_ == number_; }))
        throw CancellationError();
}

void TurnSequence::Turn::finish() {
    if (finished_) return;
    finished_ = true;
    sequence_->end(number_);
}

}  // namespace foundation
