#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace db {

// A lock granted in the order the threads asked for it (a ticket lock), so writes run in
// the order they arrive. Satisfies BasicLockable; not recursive.
class FifoLock {
public:
    void lock();
    void unlock();

    // How many threads wait behind the holder. For tests that line threads up.
    std::size_t waitingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t nowServing_ = 0;
};

}  // namespace db
