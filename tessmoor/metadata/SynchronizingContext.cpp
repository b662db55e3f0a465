/*
 * Keeps the two per-thread values in thread_local globals. Each binding's constructor saves the
 * value it replaces and its destructor puts that value back, so nested bindings unwind in reverse
 * order as their scopes close, whether by return or by throw. The readers return the globals as
 * they stand, and current() copies both so they can be bound again elsewhere.
 */
#include "tessmoor/metadata/SynchronizingContext.h"

#include "platform/foundation/IssueReporter.h"
#include "tessmoor/metadata/TemporaryTriggerBuildScope.h"

namespace tessmoor {
namespace {

thread_local bool boundFlag = false;
thread_local std::optional<ck::RecordZoneID> boundZone;

constexpr const char* kFlagReadWhileBuildingTrigger =
    "Invoked 'SyncEngine.isSynchronizing' at trigger creation, which is unexpected. Use "
    "'SyncEngine.$isSynchronizing' to invoke at trigger execution, instead.";

}  // namespace

SynchronizingChangesBinding::SynchronizingChangesBinding(bool isSynchronizing)
    : previous_(boundFlag) {
    boundFlag = isSynchronizing;
}

SynchronizingChangesBinding::~SynchronizingChangesBinding() {
    boundFlag = previous_;
}

// std::exchange installs the new zone and keeps the replaced one in previous_ in a single step;
// the destructor moves it back, which restores an outer zone or no zone.
ActiveZoneBinding::ActiveZoneBinding(std::optional<ck::RecordZoneID> zoneID)
    : previous_(std::exchange(boundZone, std::move(zoneID))) {}

ActiveZoneBinding::~ActiveZoneBinding() {
    boundZone = std::move(previous_);
}

bool isSynchronizingChanges() {
    // This only reports the issue; it does not throw, so the caller still gets the bound flag.
    if (isBuildingTemporaryTrigger()) foundation::reportIssue(kFlagReadWhileBuildingTrigger);
    return boundFlag;
}

const std::optional<ck::RecordZoneID>& activeZoneID() {
    return boundZone;
}

std::optional<std::string> currentZoneName() {
    if (!boundZone) return std::nullopt;
    return boundZone->zoneName();
}

std::optional<std::string> currentOwnerName() {
    if (!boundZone) return std::nullopt;
    return boundZone->ownerName();
}

SynchronizingContext SynchronizingContext::current() {
    return SynchronizingContext{boundFlag, boundZone};
}

}  // namespace tessmoor
