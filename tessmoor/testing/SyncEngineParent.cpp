/*
 * Connects in-memory sync engines to a SyncEngine without owning it. Each SyncEngineParent
 * callback locks the weak pointer, then forwards to the exchange's free functions or to the
 * owner's container and engine pair, with a fallback when the lock fails. The free test helpers
 * wrap a SyncEngine in a temporary parent and pass it to the parent-taking overloads, so both
 * entry points share one implementation. makeMockSyncEngines builds private and shared engines
 * over the container's MockCloudDatabase instances. Both engines share one parent, and each has
 * its own MockSyncEngineState.
 */
#include "tessmoor/testing/SyncEngineParent.h"

#include <stdexcept>

#include "tessmoor/exchange/Dispatcher.h"
#include "tessmoor/exchange/FetchedRecordZoneChanges.h"
#include "tessmoor/exchange/OutgoingBatch.h"

namespace tessmoor {

void SyncEngineParent::handleEvent(const ck::SyncEngineEvent& event, MockSyncEngine& engine) {
    // The shared_ptr from lock keeps the owner alive until dispatch returns; with the owner gone,
    // the event is dropped.
    if (const auto owner = engine_.lock()) tessmoor::handleEvent(*owner, event, engine);
}

std::optional<ck::RecordZoneChangeBatch> SyncEngineParent::nextRecordZoneChangeBatch(
    const ck::SendChangesOptions& options, MockSyncEngine& engine) {
    const auto owner = engine_.lock();
    if (!owner) return std::nullopt;
    return tessmoor::nextRecordZoneChangeBatch(*owner, options, engine);
}

ck::AccountStatus SyncEngineParent::accountStatus() {
    const auto owner = engine_.lock();
    if (!owner) return ck::AccountStatus::couldNotDetermine;
    return owner->container()->accountStatus();
}

std::shared_ptr<MockSyncEngine> SyncEngineParent::syncEngine(ck::DatabaseScope scope) {
    const auto owner = engine_.lock();
    if (!owner) return nullptr;
    // The pair is copied out of the owner. dynamic_pointer_cast yields null when that scope's
    // engine is not a MockSyncEngine.
    const auto engines = owner->syncEngines();
    const auto& engine =
        scope == ck::DatabaseScope::privateDatabase ? engines.privateEngine : engines.sharedEngine;
    return std::dynamic_pointer_cast<MockSyncEngine>(engine);
}

void SyncEngineParent::fetchPassEndedWithNothingNew(MockSyncEngine& engine) {
    if (const auto owner = engine_.lock()) tessmoor::askAgainForUnsyncedRecords(*owner, engine);
}

std::shared_ptr<MockSyncEngine> mockSyncEngine(SyncEngine& engine, ck::DatabaseScope scope,
                                               std::source_location location) {
    // The parent lives only for this call. weak_from_this gives an empty pointer if the engine is
    // not owned by a shared_ptr, and then every lock fails.
    SyncEngineParent parent(engine.weak_from_this());
    return mockSyncEngine(parent, scope, MockEngineLookup::syncEngines, location);
}

void processPendingDatabaseChanges(SyncEngine& engine, ck::DatabaseScope scope,
                                   std::source_location location) {
    SyncEngineParent parent(engine.weak_from_this());
    processPendingDatabaseChanges(parent, scope, location);
}

SendRecordsCallback sendPendingRecordZoneChanges(SyncEngine& engine,
                                                 const ck::SendChangesOptions& options,
                                                 ck::DatabaseScope scope,
                                                 std::optional<bool> forceAtomicByZone,
                                                 std::source_location location) {
    SyncEngineParent parent(engine.weak_from_this());
    return sendPendingRecordZoneChanges(parent, options, scope, forceAtomicByZone, location);
}

void processPendingRecordZoneChanges(SyncEngine& engine, const ck::SendChangesOptions& options,
                                     ck::DatabaseScope scope, std::optional<bool> forceAtomicByZone,
                                     std::source_location location) {
    // The callback's receive runs at once, so sending and receiving happen in one call.
    sendPendingRecordZoneChanges(engine, options, scope, forceAtomicByZone, location).receive();
}

SyncEngines makeMockSyncEngines(const std::shared_ptr<CloudContainer>& container,
                                SyncEngine& engine) {
    const auto privateDatabase =
        std::dynamic_pointer_cast<MockCloudDatabase>(container->privateCloudDatabase());
    const auto sharedDatabase =
        std::dynamic_pointer_cast<MockCloudDatabase>(container->sharedCloudDatabase());
    // Both databases are checked before any engine is built, so a container with only one
    // in-memory database throws without creating anything.
    if (!privateDatabase || !sharedDatabase) {
        throw std::invalid_argument("in-memory sync engines need in-memory databases");
    }
    // A single parent serves both engines, and it holds the engine only weakly, so the pair it
    // sits in does not keep the engine alive.
    const auto parent = std::make_shared<SyncEngineParent>(engine.weak_from_this());
    return SyncEngines{
        .privateEngine = std::make_shared<MockSyncEngine>(privateDatabase, parent,
                                                          std::make_shared<MockSyncEngineState>()),
        .sharedEngine = std::make_shared<MockSyncEngine>(sharedDatabase, parent,
                                                         std::make_shared<MockSyncEngineState>()),
        .askAgainForUnsyncedRecords =
            [owner = engine.weak_from_this()](SyncEngineProtocol& syncEngine) {
                // The lambda captures its own weak pointer and does nothing once the engine is
                // gone.
                if (const auto engine = owner.lock())
                    tessmoor::askAgainForUnsyncedRecords(*engine, syncEngine);
            },
    };
}

}  // namespace tessmoor
