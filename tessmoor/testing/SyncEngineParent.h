#pragma once

#include <memory>
#include <optional>
#include <source_location>

#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"

namespace tessmoor {

// The owner of a pair of in-memory sync engines as the engines see it: a SyncEngine, held
// weakly, since the engine holds its pair (and so this parent) strongly. Once the engine is
// gone, events are dropped, no engine of a scope is found and the account is unknown.
class SyncEngineParent final : public MockSyncEngine::Parent {
public:
    explicit SyncEngineParent(std::weak_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}

    // The engine's event handling (the exchange's dispatcher).
    void handleEvent(const ck::SyncEngineEvent& event, MockSyncEngine& engine) override;
    // The exchange's next batch for `engine`; none once the engine is gone.
    std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const ck::SendChangesOptions& options, MockSyncEngine& engine) override;
    ck::AccountStatus accountStatus() override;
    // The in-memory engine of `scope` in the running pair; null while stopped or when the
    // pair's engines are not in-memory ones.
    std::shared_ptr<MockSyncEngine> syncEngine(ck::DatabaseScope scope) override;
    // Asks the server again for `engine`'s records kept as unsynced
    // (askAgainForUnsyncedRecords), as the handling of fetched changes does: every fetch
    // pass ends with that ask, one that brings nothing new too.
    void fetchPassEndedWithNothingNew(MockSyncEngine& engine) override;

private:
    const std::weak_ptr<SyncEngine> engine_;
};

// The test operations of MockSyncEngine.h over a running SyncEngine whose pair is the
// in-memory one, with the same texts and the same misuse stops; issues are reported at
// `location`. With the engine stopped they do nothing (the lookup gives null).
std::shared_ptr<MockSyncEngine> mockSyncEngine(
    SyncEngine& engine, ck::DatabaseScope scope,
    std::source_location location = std::source_location::current());
void processPendingDatabaseChanges(SyncEngine& engine, ck::DatabaseScope scope,
                                   std::source_location location = std::source_location::current());
SendRecordsCallback sendPendingRecordZoneChanges(
    SyncEngine& engine, const ck::SendChangesOptions& options, ck::DatabaseScope scope,
    std::optional<bool> forceAtomicByZone = std::nullopt,
    std::source_location location = std::source_location::current());
void processPendingRecordZoneChanges(
    SyncEngine& engine, const ck::SendChangesOptions& options, ck::DatabaseScope scope,
    std::optional<bool> forceAtomicByZone = std::nullopt,
    std::source_location location = std::source_location::current());

// The pair an engine made outside a live run runs: one in-memory engine on each of the
// container's databases, each with a new state, both with `engine` as their parent, which
// asks the server again for `engine`'s unsynced records (askAgainForUnsyncedRecords).
SyncEngines makeMockSyncEngines(const std::shared_ptr<CloudContainer>& container,
                                SyncEngine& engine);

}  // namespace tessmoor
