#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/cloudkit/RecordZoneID.h"

// The two values that tell the capture triggers who is writing: the synchronizing-changes
// flag (true while the sync engine writes its own changes, which the triggers must not queue
// as local edits) and the active zone (the zone of the server record being merged, which rows
// inserted by the merge take).
//
// Both are per thread. A binding is seen by everything that runs on its thread while it is in
// force, SQL functions that SQLite calls for the statements run there included, and by nothing
// else: bind them inside the closure that the database writer runs, never around the call that
// schedules it. Bindings nest: an inner one hides the outer one until it ends, and each ends
// when its scope is left, by return or by throw. Work carried to another thread takes the
// values along explicitly (SynchronizingContext).
namespace tessmoor {

// Binds the synchronizing-changes flag for the binding's lifetime.
class SynchronizingChangesBinding {
public:
    explicit SynchronizingChangesBinding(bool isSynchronizing);
    ~SynchronizingChangesBinding();
    SynchronizingChangesBinding(const SynchronizingChangesBinding&) = delete;
    SynchronizingChangesBinding& operator=(const SynchronizingChangesBinding&) = delete;

private:
    bool previous_;
};

// Binds the active zone (none hides an outer binding) for the binding's lifetime.
class ActiveZoneBinding {
public:
    explicit ActiveZoneBinding(std::optional<ck::RecordZoneID> zoneID);
    ~ActiveZoneBinding();
    ActiveZoneBinding(const ActiveZoneBinding&) = delete;
    ActiveZoneBinding& operator=(const ActiveZoneBinding&) = delete;

private:
    std::optional<ck::RecordZoneID> previous_;
};

// The flag as bound on this thread; false when nothing is bound. Inside a
// TemporaryTriggerBuildScope the call is a misuse (trigger SQL must call the SQL function,
// evaluated when the trigger runs, not this value, fixed when it is built): it reports an
// issue each time and still answers.
bool isSynchronizingChanges();

// The zone bound on this thread; none when nothing is bound.
const std::optional<ck::RecordZoneID>& activeZoneID();

// The active zone's name and owner name; none when no zone is bound.
std::optional<std::string> currentZoneName();
std::optional<std::string> currentOwnerName();

// Runs `body` with the flag bound to true and returns what it returns; the flag has its
// earlier value again afterwards, also when `body` throws.
template <class Body>
decltype(auto) withSynchronizingChanges(Body&& body) {
    SynchronizingChangesBinding binding(true);
    return std::forward<Body>(body)();
}

// Both values of one thread, to be bound again on another: asynchronous database work runs on
// the writer's thread but belongs to the caller that submitted it.
struct SynchronizingContext {
    bool isSynchronizingChanges = false;
    std::optional<ck::RecordZoneID> activeZoneID;

    // The values bound on this thread now.
    static SynchronizingContext current();

    // Runs `body` with these values bound.
    template <class Body>
    decltype(auto) apply(Body&& body) const {
        SynchronizingChangesBinding flag(isSynchronizingChanges);
        ActiveZoneBinding zone(activeZoneID);
        return std::forward<Body>(body)();
    }
};

}  // namespace tessmoor
