#include "tessmoor/exchange/Dispatcher.h"

#include <cstdint>
#include <exception>
#include <future>
#include <memory>

#include "platform/cloudkit/CKError.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/FatalError.h"
#include "platform/foundation/MainExecutor.h"
#include "tessmoor/exchange/AccountChanges.h"
#include "tessmoor/exchange/FetchedRecordZoneChanges.h"
#include "tessmoor/exchange/SentRecordZoneChanges.h"
#include "tessmoor/exchange/ZoneDeletions.h"

namespace tessmoor {
namespace {

enum class Count { sending, fetching };

// Moves one activity count by `delta` on the main executor and waits until it has: every
// change runs there, one after the other, so the read and the store of one change cannot
// interleave with another's.
void moveCount(SyncEngine& engine, Count count, std::int64_t delta) {
    const auto executor = foundation::dependency<foundation::MainExecutorKey>();
    std::promise<void> moved;
    auto done = moved.get_future();
    executor->post([&engine, &moved, count, delta] {
        try {
            const std::int64_t current = count == Count::sending ? engine.sendingChangesCount()
                                                                 : engine.fetchingChangesCount();
            std::int64_t next = 0;
            if (__builtin_add_overflow(current, delta, &next)) {
                foundation::fatalError("Activity count overflow.");
            }
            if (count == Count::sending) {
                engine.setSendingChangesCount(next);
            } else {
                engine.setFetchingChangesCount(next);
            }
            moved.set_value();
        } catch (...) {
            moved.set_exception(std::current_exception());
        }
    });
    done.get();
}

// The zones the server answered for in `sent`: where it saved or deleted a record. A change
// refused for want of its zone tells the zone is gone.
void rememberZonesOfSentChanges(SyncEngine& engine,
                                const ck::SyncEngineEvent::SentRecordZoneChanges& sent) {
    std::vector<ck::RecordZoneID> answered;
    std::vector<ck::RecordZoneID> gone;
    for (const auto& record : sent.savedRecords) {
        if (record) answered.push_back(record->recordID().zoneID());
    }
    for (const auto& recordID : sent.deletedRecordIDs) answered.push_back(recordID.zoneID());
    for (const auto& failure : sent.failedRecordSaves) {
        if (failure.record && failure.error.code() == ck::CKErrorCode::zoneNotFound)
            gone.push_back(failure.record->recordID().zoneID());
    }
    for (const auto& [recordID, error] : sent.failedRecordDeletes) {
        if (error.code() == ck::CKErrorCode::zoneNotFound) gone.push_back(recordID.zoneID());
    }
    engine.noteZonesOnServer(answered, gone);
}

}  // namespace

void handleEvent(SyncEngine& engine, const ck::SyncEngineEvent& event,
                 SyncEngineProtocol& syncEngine) {
    using Kind = ck::SyncEngineEvent::Kind;
    switch (event.kind()) {
        case Kind::stateUpdate:
            return handleStateUpdate(
                engine, event.get<ck::SyncEngineEvent::StateUpdate>()->stateSerialization,
                syncEngine);
        case Kind::accountChange:
            return handleAccountChange(
                engine, event.get<ck::SyncEngineEvent::AccountChange>()->changeType, syncEngine);
        case Kind::fetchedDatabaseChanges: {
            const auto& changes = *event.get<ck::SyncEngineEvent::FetchedDatabaseChanges>();
            return handleFetchedDatabaseChanges(engine, changes.modifications, changes.deletions,
                                                syncEngine);
        }
        case Kind::fetchedRecordZoneChanges: {
            const auto& changes = *event.get<ck::SyncEngineEvent::FetchedRecordZoneChanges>();
            std::vector<ck::RecordZoneID> answered;
            for (const auto& record : changes.modifications) {
                if (record) answered.push_back(record->recordID().zoneID());
            }
            for (const auto& deletion : changes.deletions)
                answered.push_back(deletion.recordID.zoneID());
            engine.noteZonesOnServer(answered);
            return handleFetchedRecordZoneChanges(engine, changes.modifications, changes.deletions,
                                                  syncEngine);
        }
        case Kind::sentDatabaseChanges: {
            // Zones live only in the cloud, and a failed zone save stays pending in the sync
            // engine's own state; a saved one lets the moves waiting for it go.
            const auto& sent = *event.get<ck::SyncEngineEvent::SentDatabaseChanges>();
            std::vector<ck::RecordZoneID> saved;
            for (const auto& zone : sent.savedZones) saved.push_back(zone.zoneID());
            engine.noteZonesOnServer(saved, sent.deletedZoneIDs);
            return;
        }
        case Kind::sentRecordZoneChanges: {
            const auto& sent = *event.get<ck::SyncEngineEvent::SentRecordZoneChanges>();
            rememberZonesOfSentChanges(engine, sent);
            return handleSentRecordZoneChanges(engine, sent.savedRecords, sent.failedRecordSaves,
                                               sent.deletedRecordIDs, sent.failedRecordDeletes,
                                               syncEngine);
        }

        // The will and did events only count passes; their payloads play no part.
        case Kind::willFetchChanges:
        case Kind::willFetchRecordZoneChanges:
            return moveCount(engine, Count::fetching, 1);
        case Kind::didFetchChanges:
        case Kind::didFetchRecordZoneChanges:
            return moveCount(engine, Count::fetching, -1);
        case Kind::willSendChanges:
            return moveCount(engine, Count::sending, 1);
        case Kind::didSendChanges:
            return moveCount(engine, Count::sending, -1);
    }
}

}  // namespace tessmoor
