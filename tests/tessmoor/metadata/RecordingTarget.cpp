/*
 * A test double for the change queue's sync engine. Each start builds a fresh "private" and
 * "shared" RecordingState pair that share one journal, and stop only clears running_. Every
 * started pair stays in pairs_, so its pending changes remain readable. Each state updates its own
 * list under its own mutex, then appends the call under the journal's mutex, which gives one call
 * order across both states. Target methods hold the recursive lock_ while they read running_ or
 * pairs_.
 */
#include "tests/tessmoor/metadata/RecordingTarget.h"

#include <algorithm>

namespace metadatatest {

std::vector<ck::PendingRecordZoneChange> RecordingState::pendingRecordZoneChanges() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void RecordingState::add(const std::vector<ck::PendingRecordZoneChange>& changes) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& change : changes) {
            // A change already pending, or repeated within the same call, is skipped. Adding [x,
            // x] to an empty list therefore leaves [x].
            if (std::find(pending_.begin(), pending_.end(), change) == pending_.end())
                pending_.push_back(change);
        }
    }
    // The state mutex is released before the journal mutex is taken, so the two are never held at
    // once. The journal keeps the list exactly as passed, duplicates included.
    std::lock_guard lock(journal_->mutex);
    journal_->calls.push_back({name_, "add", changes});
}

void RecordingState::remove(const std::vector<ck::PendingRecordZoneChange>& changes) {
    {
        std::lock_guard lock(mutex_);
        // std::erase drops every equal entry. A change that was never pending is ignored here but
        // still journaled below.
        for (const auto& change : changes) std::erase(pending_, change);
    }
    std::lock_guard lock(journal_->mutex);
    journal_->calls.push_back({name_, "remove", changes});
}

void RecordingTarget::withRunningStates(
    const std::function<void(const tessmoor::RunningStates*)>& body) {
    std::lock_guard lock(lock_);
    // body runs while lock_ is held, so start or stop on another thread waits for it. Because
    // lock_ is recursive, body may call back into this target on the same thread.
    body(running_ ? &*running_ : nullptr);
}

void RecordingTarget::start() {
    std::lock_guard lock(lock_);
    running_ = tessmoor::RunningStates{std::make_shared<RecordingState>("private", journal_),
                                       std::make_shared<RecordingState>("shared", journal_)};
    // The copy in pairs_ shares the same state pointers as running_, so later changes to the
    // running pair also show in everyPendingChange.
    pairs_.push_back(*running_);
}

void RecordingTarget::stop() {
    std::lock_guard lock(lock_);
    running_.reset();
}

std::vector<ck::PendingRecordZoneChange> RecordingTarget::privatePending() {
    std::lock_guard lock(lock_);
    return running_ ? running_->privateState->pendingRecordZoneChanges()
                    : std::vector<ck::PendingRecordZoneChange>{};
}

std::vector<ck::PendingRecordZoneChange> RecordingTarget::sharedPending() {
    std::lock_guard lock(lock_);
    return running_ ? running_->sharedState->pendingRecordZoneChanges()
                    : std::vector<ck::PendingRecordZoneChange>{};
}

std::vector<ck::PendingRecordZoneChange> RecordingTarget::everyPendingChange() {
    std::lock_guard lock(lock_);
    std::vector<ck::PendingRecordZoneChange> changes;
    for (const auto& pair : pairs_) {
        for (const auto& state : {pair.privateState, pair.sharedState}) {
            const auto pending = state->pendingRecordZoneChanges();
            changes.insert(changes.end(), pending.begin(), pending.end());
        }
    }
    return changes;
}

std::vector<StateCall> RecordingTarget::calls() {
    std::lock_guard lock(journal_->mutex);
    return journal_->calls;
}

}  // namespace metadatatest
