/*
 * Grants the lock by ticket number: each caller waits until the served count reaches its ticket.
 */
#include "platform/db/FifoLock.h"

namespace db {

void FifoLock::lock() {
    std::unique_lock lock(mutex_);
    const auto ticket = nextTicket_++;
    turn_.wait(lock, [&] { return nowServing_ == ticket; });
}

void FifoLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++nowServing_;
    }
    turn_.notify_all();
}

std::size_t FifoLock::waitingCount() const {
    std::lock_guard lock(mutex_);
    const auto contenders = nextTicket_ - nowServing_;
    // Five tickets issued and three served make two contenders: one holds the lock, so one waits.
    return contenders == 0 ? 0 : static_cast<std::size_t>(contenders - 1);
}

}  // namespace db
