#include "tessmoor/testing/MockSyncEngineState.h"

#include <algorithm>

namespace tessmoor {

namespace {

template <class Change>
std::vector<Change> listed(const foundation::LockIsolated<foundation::OrderedSet<Change>>& set) {
    return set.withValue([](const auto& changes) { return changes.elements(); });
}

template <class Change>
void addAll(foundation::LockIsolated<foundation::OrderedSet<Change>>& set,
            const std::vector<Change>& changes) {
    set.withValue([&](auto& pending) {
        for (const auto& change : changes) pending.insert(change);
    });
}

template <class Change>
void removeAll(foundation::LockIsolated<foundation::OrderedSet<Change>>& set,
               const std::vector<Change>& changes) {
    set.withValue([&](auto& pending) { pending.eraseAll(changes); });
}

}  // namespace

MockSyncEngineState::MockSyncEngineState(std::source_location creationSite)
    : creationSite_(creationSite) {}

std::vector<ck::PendingRecordZoneChange> MockSyncEngineState::pendingRecordZoneChanges() const {
    return listed(pendingRecordZoneChanges_);
}

std::vector<ck::PendingDatabaseChange> MockSyncEngineState::pendingDatabaseChanges() const {
    return listed(pendingDatabaseChanges_);
}

void MockSyncEngineState::add(const std::vector<ck::PendingRecordZoneChange>& changes) {
    addAll(pendingRecordZoneChanges_, changes);
}

void MockSyncEngineState::remove(const std::vector<ck::PendingRecordZoneChange>& changes) {
    removeAll(pendingRecordZoneChanges_, changes);
}

void MockSyncEngineState::add(const std::vector<ck::PendingDatabaseChange>& changes) {
    addAll(pendingDatabaseChanges_, changes);
}

void MockSyncEngineState::remove(const std::vector<ck::PendingDatabaseChange>& changes) {
    removeAll(pendingDatabaseChanges_, changes);
}

void MockSyncEngineState::removePendingChanges() {
    pendingDatabaseChanges_.withValue([](auto& pending) { pending.clear(); });
    pendingRecordZoneChanges_.withValue([](auto& pending) { pending.clear(); });
}

MockCloudDatabase::FetchMarks MockSyncEngineState::fetchMarks() const {
    return fetchMarks_.value();
}

std::int64_t MockSyncEngineState::fetchMark(const ck::RecordZoneID& zoneID) const {
    return fetchMarks_.withValue([&](const auto& marks) {
        const auto it = marks.find(zoneID);
        return it == marks.end() ? std::int64_t{0} : it->second;
    });
}

void MockSyncEngineState::raiseFetchMarks(const MockCloudDatabase::FetchMarks& raised) {
    fetchMarks_.withValue([&](auto& marks) {
        for (const auto& [zoneID, tag] : raised) {
            auto& mark = marks[zoneID];
            mark = std::max(mark, tag);
        }
    });
}

}  // namespace tessmoor
