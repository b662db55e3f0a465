#pragma once

namespace tessmoor {

// Marks this thread as building the SQL of a temporary trigger, for the scope's lifetime.
// Scopes nest. The trigger renderer opens one; code that would read a per-thread value
// (the synchronizing-changes flag) while it runs is reading it at the wrong moment, since the
// trigger only runs later, and isBuildingTemporaryTrigger() lets that code say so.
class TemporaryTriggerBuildScope {
public:
    TemporaryTriggerBuildScope();
    ~TemporaryTriggerBuildScope();
    TemporaryTriggerBuildScope(const TemporaryTriggerBuildScope&) = delete;
    TemporaryTriggerBuildScope& operator=(const TemporaryTriggerBuildScope&) = delete;
};

// True while a TemporaryTriggerBuildScope is open on this thread.
bool isBuildingTemporaryTrigger();

}  // namespace tessmoor
