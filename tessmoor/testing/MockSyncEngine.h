#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <vector>

#include "platform/cloudkit/AccountStatus.h"
#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneChangeBatch.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/foundation/LockIsolated.h"
#include "tessmoor/engine/ShareMetadata.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/testing/MockCloudDatabase.h"
#include "tessmoor/testing/MockSyncEngineState.h"

namespace tessmoor {

// The in-memory sync engine: the stand-in for the platform's sync engine over one
// MockCloudDatabase (private or shared). It never acts by itself: it fetches when
// fetchChanges is called and sends when sendChanges (or one of the send operations below)
// is called, and tells its parent what happened through three kinds of event only:
// fetched record-zone changes, sent database changes and sent record-zone changes.
//
// Every operation runs on its caller's thread; the engine starts nothing of its own and
// holds none of its locks while it calls its parent or its database.
class MockSyncEngine final : public SyncEngineProtocol {
public:
    // What the engine needs of the sync engine that owns it. The owner holds its engines
    // in its running pair; an implementation that refers back to the owner holds it
    // weakly, since the engine holds its parent strongly.
    class Parent {
    public:
        virtual ~Parent() = default;

        // Hands an event of `engine` to the owner's event handling; returns once handled.
        virtual void handleEvent(const ck::SyncEngineEvent& event, MockSyncEngine& engine) = 0;

        // The owner's next batch for `engine`: the pending changes that `options` select,
        // in batch order, built through engine.recordZoneChangeBatch with the owner's
        // record provider; none when nothing is selected.
        virtual std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
            const ck::SendChangesOptions& options, MockSyncEngine& engine) = 0;

        // The account status of the owner's container; throws the container's error.
        virtual ck::AccountStatus accountStatus() = 0;

        // The engine of `scope` (private or shared) in the owner's running pair; null when
        // none runs (the owner is stopped or gone), and then the operations below do
        // nothing.
        virtual std::shared_ptr<MockSyncEngine> syncEngine(ck::DatabaseScope scope) = 0;

        // A fetch pass of `engine` has ended with nothing new, so without an event: the
        // owner's turn to do what it does at the end of every pass, which its handling of
        // fetched changes does for a pass that brings some. Told of every such pass, the
        // owner's own and those the engine runs on its own account (a push). Returns once
        // the owner is done; an owner with nothing to do there keeps this one.
        virtual void fetchPassEndedWithNothingNew(MockSyncEngine& engine) { (void)engine; }
    };

    MockSyncEngine(std::shared_ptr<MockCloudDatabase> database, std::shared_ptr<Parent> parent,
                   std::shared_ptr<MockSyncEngineState> state);
    MockSyncEngine(const MockSyncEngine&) = delete;
    MockSyncEngine& operator=(const MockSyncEngine&) = delete;

    std::shared_ptr<CloudDatabase> database() const override { return database_; }
    std::shared_ptr<ck::SyncEngineStateProtocol> state() const override { return state_; }
    // The same two with their in-memory types.
    const std::shared_ptr<MockCloudDatabase>& mockDatabase() const { return database_; }
    const std::shared_ptr<MockSyncEngineState>& mockState() const { return state_; }
    const std::shared_ptr<Parent>& parentSyncEngine() const { return parent_; }
    ck::DatabaseScope scope() const { return database_->databaseScope(); }

    // Nothing runs in the background, so there is nothing to cancel.
    void cancelOperations() override {}

    // Hands out, as one fetchedRecordZoneChanges event, copies of the records and the
    // deletions of the zones of `options` that this engine has not yet fetched (see
    // MockSyncEngineState::fetchMarks); with nothing new, no event, and the parent hears
    // of the pass's end instead (Parent::fetchPassEndedWithNothingNew). The marks are read
    // before and raised after the database's lock, never inside it. Never consults the
    // account and never throws.
    void fetchChanges(const ck::FetchChangesOptions& options) override;

    // The batch of `pendingChanges`, in their order, holding at most kMockCloudItemLimit
    // items: each save asks `recordProvider` and is left pending when it gives nothing;
    // the saves whose records were provided leave the pending set now. Always a batch,
    // an empty one included, never atomic.
    std::optional<ck::RecordZoneChangeBatch> recordZoneChangeBatch(
        std::span<const ck::PendingRecordZoneChange> pendingChanges,
        const ck::RecordZoneChangeBatch::RecordProvider& recordProvider) override;

    // Sends the pending zone changes, then the pending record changes, of the running
    // engine of this engine's scope, batch after batch while a batch was full. With
    // nothing pending it does nothing. `options` play no part. Throws what the account
    // status or the database throws; issues are reported at `location`.
    void sendChanges(const ck::SendChangesOptions& options, std::source_location location);
    // The same, reporting at the engine's own code. Nothing here waits, so a stop plays
    // no part.
    void sendChanges(const ck::SendChangesOptions& options) override;

    // Keeps `metadata` among the accepted shares; accepting one again changes nothing.
    void acceptShare(const ShareMetadata& metadata);
    std::vector<ShareMetadata> acceptedShareMetadata() const;

private:
    const std::shared_ptr<MockCloudDatabase> database_;
    const std::shared_ptr<Parent> parent_;
    const std::shared_ptr<MockSyncEngineState> state_;
    foundation::LockIsolated<foundation::OrderedSet<ShareMetadata>> acceptedShareMetadata_;
};

// Which caller looks an engine up: the test operations, or the batch step of a send,
// which names its misuse differently.
enum class MockEngineLookup { syncEngines, tests };

// The running engine of `scope` (null while none runs). The public scope, and a scope
// that names no database, stop the process: no sync engine works on them.
std::shared_ptr<MockSyncEngine> mockSyncEngine(
    MockSyncEngine::Parent& parent, ck::DatabaseScope scope,
    MockEngineLookup lookup = MockEngineLookup::syncEngines,
    std::source_location location = std::source_location::current());

// The delivery of a send's result to the parent, run when the test is ready for it.
struct SendRecordsCallback {
    std::function<void()> operation;

    void receive() const {
        if (operation) operation();
    }
};

// Sends the pending zone changes of the running engine of `scope` and hands the parent a
// sentDatabaseChanges event. Failed changes stay pending. Reports (at `location`) and does
// nothing else when nothing is pending or the account is not available; throws what the
// account status or the database throws, and then nothing is handed over.
void processPendingDatabaseChanges(MockSyncEngine::Parent& parent, ck::DatabaseScope scope,
                                   std::source_location location = std::source_location::current());

// Sends one batch of the pending record changes of the running engine of `scope` to its
// database now and returns the delivery of the result (a sentRecordZoneChanges event).
// When it returns, the database and the pending set have changed and the parent has seen
// nothing. The batch's deletions leave the pending set with their results; its saves left
// it when the batch was built. When the database throws, the batch's saves are pending
// again and the error goes to the caller. Reports (at `location`) and returns a callback
// that does nothing when nothing is pending or the account is not available.
SendRecordsCallback sendPendingRecordZoneChanges(
    MockSyncEngine::Parent& parent, const ck::SendChangesOptions& options, ck::DatabaseScope scope,
    std::optional<bool> forceAtomicByZone = std::nullopt,
    std::source_location location = std::source_location::current());

// sendPendingRecordZoneChanges, then the delivery.
void processPendingRecordZoneChanges(
    MockSyncEngine::Parent& parent, const ck::SendChangesOptions& options, ck::DatabaseScope scope,
    std::optional<bool> forceAtomicByZone = std::nullopt,
    std::source_location location = std::source_location::current());

}  // namespace tessmoor
