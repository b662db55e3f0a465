/*
 * Maps each event kind to its case name, and gives that name as an event's description.
 */
#include "platform/cloudkit/SyncEngineEvent.h"

namespace ck {

const char* name(SyncEngineEvent::Kind kind) {
    using Kind = SyncEngineEvent::Kind;
    // Each case returns its enumerator's own spelling; this switch must gain a case whenever Kind
    // does.
    switch (kind) {
        case Kind::stateUpdate:
            return "stateUpdate";
        case Kind::accountChange:
            return "accountChange";
        case Kind::fetchedDatabaseChanges:
            return "fetchedDatabaseChanges";
        case Kind::fetchedRecordZoneChanges:
            return "fetchedRecordZoneChanges";
        case Kind::sentDatabaseChanges:
            return "sentDatabaseChanges";
        case Kind::sentRecordZoneChanges:
            return "sentRecordZoneChanges";
        case Kind::willFetchRecordZoneChanges:
            return "willFetchRecordZoneChanges";
        case Kind::didFetchRecordZoneChanges:
            return "didFetchRecordZoneChanges";
        case Kind::willSendChanges:
            return "willSendChanges";
        case Kind::didSendChanges:
            return "didSendChanges";
        case Kind::willFetchChanges:
            return "willFetchChanges";
        case Kind::didFetchChanges:
            return "didFetchChanges";
    }
    // Reached only for a value outside the enumerators, such as one cast from an int, and then the
    // name is empty.
    return "";
}

std::string SyncEngineEvent::description() const {
    // The name converts to a std::string; no payload field is read.
    return name(kind());
}

}  // namespace ck
