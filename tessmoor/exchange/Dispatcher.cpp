#include "tessmoor/exchange/Dispatcher.h"

#include "tessmoor/exchange/FetchedRecordZoneChanges.h"

namespace tessmoor {

void handleEvent(SyncEngine& engine, const ck::SyncEngineEvent& event,
                 SyncEngineProtocol& syncEngine) {
    (void)engine;
    (void)syncEngine;
    using Kind = ck::SyncEngineEvent::Kind;
    switch (event.kind()) {
        case Kind::stateUpdate:
            return;
        case Kind::accountChange:
            return;
        case Kind::fetchedDatabaseChanges:
            return;
        case Kind::fetchedRecordZoneChanges: {
            const auto& changes = *event.get<ck::SyncEngineEvent::FetchedRecordZoneChanges>();
            return handleFetchedRecordZoneChanges(engine, changes.modifications, changes.deletions,
                                                  syncEngine);
        }
        case Kind::sentDatabaseChanges:
            return;
        case Kind::sentRecordZoneChanges:
            return;
        case Kind::willFetchRecordZoneChanges:
        case Kind::didFetchRecordZoneChanges:
        case Kind::willSendChanges:
        case Kind::didSendChanges:
        case Kind::willFetchChanges:
        case Kind::didFetchChanges:
            return;
    }
}

}  // namespace tessmoor
