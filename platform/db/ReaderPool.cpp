/*
 * Lends read connections from an idle list, opens new ones on demand up to the configured maximum,
 * and makes threads wait on released_ beyond that. The holders list names each thread holding a
 * reader, so acquire can refuse a second reader to the same thread and isHeldByCurrentThread can
 * answer. withReader pairs acquire and release around the body.
 */
#include "platform/db/ReaderPool.h"

#include <algorithm>

#include "platform/db/DatabaseError.h"

namespace db {

ReaderPool::ReaderPool(std::string path, Configuration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration)) {}

void ReaderPool::withReader(const std::function<void(Database&)>& body) {
    auto reader = acquire();
    try {
        body(*reader);
    } catch (...) {
        // The reader goes back to the idle list even when body throws, or the pool would lose that
        // slot for good.
        release(std::move(reader));
        throw;
    }
    release(std::move(reader));
}

bool ReaderPool::isHeldByCurrentThread() const {
    std::lock_guard lock(mutex_);
    return std::find(holders_.begin(), holders_.end(), std::this_thread::get_id()) !=
           holders_.end();
}

std::unique_ptr<Database> ReaderPool::acquire() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (std::find(holders_.begin(), holders_.end(), self) != holders_.end()) {
        throw DatabaseError::misuse(
            "database reads are not reentrant: this thread is already reading from the same "
            "database");
    }
    released_.wait(
        lock, [&] { return !idle_.empty() || openCount_ < configuration_.maximumReaderCount; });
    holders_.push_back(self);
    if (!idle_.empty()) {
        auto reader = std::move(idle_.back());
        idle_.pop_back();
        return reader;
    }
    // The slot is counted before opening outside the lock, so threads opening at once never exceed
    // the maximum.
    ++openCount_;
    lock.unlock();
    try {
        auto reader = std::make_unique<Database>(path_, configuration_, ConnectionAccess::readOnly);
        // The read-only flag does not hold for a shared-cache memory database that a
        // writer opened first; query-only does.
        reader->execute("PRAGMA query_only = ON");
        return reader;
    } catch (...) {
        // Opening failed: give back the slot and the holder entry, and wake one waiter, which may
        // now open its own.
        lock.lock();
        --openCount_;
        std::erase(holders_, self);
        lock.unlock();
        released_.notify_one();
        throw;
    }
}

void ReaderPool::release(std::unique_ptr<Database> reader) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(reader));
        std::erase(holders_, std::this_thread::get_id());
    }
    released_.notify_one();
}

}  // namespace db
