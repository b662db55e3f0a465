#include "platform/db/ObservationHub.h"

#include <algorithm>

#include "platform/db/Database.h"

namespace db {

std::uint64_t ObservationHub::add(std::shared_ptr<Observation> observation) {
    std::lock_guard lock(mutex_);
    observations_.push_back(std::move(observation));
    return commitCount_;
}

void ObservationHub::remove(const Observation* observation) {
    std::shared_ptr<Observation> removed;  // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(observations_.begin(), observations_.end(),
                                 [&](const auto& each) { return each.get() == observation; });
    if (it == observations_.end()) return;
    removed = std::move(*it);
    observations_.erase(it);
}

std::uint64_t ObservationHub::commitCount() const {
    std::lock_guard lock(mutex_);
    return commitCount_;
}

void ObservationHub::databaseDidCommit(Database& database) {
    didCommit(database.endedTransactionRegion());
}

void ObservationHub::databaseWasErased() {
    didCommit(DatabaseRegion::fullDatabase());
}

void ObservationHub::didCommit(const DatabaseRegion& written) {
    std::lock_guard lock(mutex_);
    // Counted before anyone hears of it: a reader of the count that misses this commit is
    // registered by then, and hears it below.
    ++commitCount_;
    if (written.isEmpty()) return;
    for (const auto& observation : observations_) observation->databaseDidCommit(written);
}

}  // namespace db
