/*
 * Keeps one sync engine's pending record changes, pending zone changes and per-zone fetch marks,
 * each behind its own LockIsolated wrapper, so every member does all its work inside one withValue
 * call. The record changes carry a revision counter that moves with each insert or erase that
 * reports a change. A reader can compare two revisions to tell whether the set moved between them.
 * The zone changes have no counter and go through the generic listed, addAll and removeAll
 * helpers. Fetch marks only rise.
 */
#include "tessmoor/testing/MockSyncEngineState.h"

#include <algorithm>

namespace tessmoor {

namespace {

template <class Set>
auto listed(const foundation::LockIsolated<Set>& set) {
    // The lambda's return type is deduced by value, so the caller gets the elements as they were
    // under the lock, not a view of the live set.
    return set.withValue([](const auto& changes) { return changes.elements(); });
}

template <class Set, class Change>
void addAll(foundation::LockIsolated<Set>& set, const std::vector<Change>& changes) {
    set.withValue([&](auto& pending) {
        for (const auto& change : changes) pending.insert(change);
    });
}

template <class Set, class Change>
void removeAll(foundation::LockIsolated<Set>& set, const std::vector<Change>& changes) {
    set.withValue([&](auto& pending) {
        for (const auto& change : changes) pending.erase(change);
    });
}

}  // namespace

MockSyncEngineState::MockSyncEngineState(std::source_location creationSite)
    : creationSite_(creationSite) {}

std::vector<ck::PendingRecordZoneChange> MockSyncEngineState::pendingRecordZoneChanges() const {
    return pendingRecordZoneChanges_.withValue(
        [](const auto& pending) { return pending.changes.elements(); });
}

std::size_t MockSyncEngineState::pendingRecordZoneChangeCount() const {
    return pendingRecordZoneChanges_.withValue(
        [](const auto& pending) { return pending.changes.size(); });
}

std::vector<ck::PendingDatabaseChange> MockSyncEngineState::pendingDatabaseChanges() const {
    return listed(pendingDatabaseChanges_);
}

void MockSyncEngineState::add(const std::vector<ck::PendingRecordZoneChange>& changes) {
    pendingRecordZoneChanges_.withValue([&](auto& pending) {
        // An insert of a change already pending adds nothing to the revision. For example, adding
        // [a, b] while a is pending raises it by 1.
        for (const auto& change : changes) pending.revision += pending.changes.insert(change);
    });
}

void MockSyncEngineState::remove(const std::vector<ck::PendingRecordZoneChange>& changes) {
    pendingRecordZoneChanges_.withValue([&](auto& pending) {
        for (const auto& change : changes) pending.revision += pending.changes.erase(change);
    });
}

// The value is always present here; it starts at 0.
std::optional<std::uint64_t> MockSyncEngineState::pendingRecordZoneChangesRevision() const {
    return pendingRecordZoneChanges_.withValue(
        [](const auto& pending) { return pending.revision; });
}

bool MockSyncEngineState::isPending(const ck::PendingRecordZoneChange& change) const {
    return pendingRecordZoneChanges_.withValue(
        [&](const auto& pending) { return pending.changes.contains(change); });
}

void MockSyncEngineState::add(const std::vector<ck::PendingDatabaseChange>& changes) {
    addAll(pendingDatabaseChanges_, changes);
}

void MockSyncEngineState::remove(const std::vector<ck::PendingDatabaseChange>& changes) {
    removeAll(pendingDatabaseChanges_, changes);
}

void MockSyncEngineState::removePendingChanges() {
    // The two sets are emptied under separate locks, so a reader between the two calls can see the
    // zone changes gone and the record changes still there.
    pendingDatabaseChanges_.withValue([](auto& pending) { pending.clear(); });
    pendingRecordZoneChanges_.withValue([](auto& pending) {
        // Clearing counts as one change per removed element, matching what removing them one by
        // one would add. For example, 3 pending changes raise the revision by 3.
        pending.revision += pending.changes.size();
        pending.changes.clear();
    });
}

MockCloudDatabase::FetchMarks MockSyncEngineState::fetchMarks() const {
    return fetchMarks_.value();
}

std::int64_t MockSyncEngineState::fetchMark(const ck::RecordZoneID& zoneID) const {
    return fetchMarks_.withValue([&](const auto& marks) {
        // find, not operator[], so asking about an unfetched zone returns 0 without adding an
        // entry for it.
        const auto it = marks.find(zoneID);
        return it == marks.end() ? std::int64_t{0} : it->second;
    });
}

void MockSyncEngineState::raiseFetchMarks(const MockCloudDatabase::FetchMarks& raised) {
    fetchMarks_.withValue([&](auto& marks) {
        for (const auto& [zoneID, tag] : raised) {
            // operator[] creates a 0 entry for a zone not yet marked, so its mark becomes max(0,
            // tag).
            auto& mark = marks[zoneID];
            mark = std::max(mark, tag);
        }
    });
}

}  // namespace tessmoor
