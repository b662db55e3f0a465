/*
 * Implements the in-memory sync engine's operations and the free functions that tests use to push
 * its pending changes to a MockCloudDatabase. A fetch reads from the database whatever lies past
 * the engine's fetch marks, raises the marks, and then either hands the parent one event or tells
 * it the pass ended with nothing new. A send pushes pending zone changes through modifyRecordZones
 * first, then record changes through modifyRecords in batches the parent builds. Results become
 * sent events, and record results are wrapped in a callback so a test decides when the parent sees
 * them. Every operation looks up the running engine through the parent, so a stopped owner turns
 * them into no-ops.
 */
#include "tessmoor/testing/MockSyncEngine.h"

#include <string>
#include <utility>
#include <variant>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FatalError.h"
#include "platform/foundation/IssueReporter.h"

namespace tessmoor {

namespace {

constexpr const char* kNotLoggedIn = "User must be logged in to process pending changes.";

// Whether a send may go on: reports at `location` and says no when the account is not
// available. The status's own error goes to the caller.
bool accountAllowsSending(MockSyncEngine::Parent& parent, std::source_location location) {
    // accountStatus() may throw the container's error; nothing here catches it, so it reaches the
    // caller before anything is sent.
    if (parent.accountStatus() == ck::AccountStatus::available) return true;
    foundation::reportIssue(kNotLoggedIn, nullptr, location);
    return false;
}

// The CKError of a failed item. The in-memory database answers with nothing else; another
// failure here is a fault of the double itself.
const ck::CKError& requireCKError(const ResultError& error) {
    // asCKError yields null for any other error, and then fatalError stops the process without
    // returning.
    if (const auto* ckError = error.asCKError()) return *ckError;
    foundation::fatalError("Mocks should only raise 'CKError' values.");
}

// Used on the zone path, where a failure that is not a CKError is reported and skipped instead of
// stopping the process as on the record path.
void reportNotCKError(const ResultError& error) {
    foundation::reportIssue("Error thrown not CKError: " + foundation::describe(error.exception()));
}

// Only the record IDs are kept. The same list is taken out of the pending set when a batch is
// built and put back when the database throws.
std::vector<ck::PendingRecordZoneChange> savesOf(
    const std::vector<std::shared_ptr<ck::Record>>& records) {
    std::vector<ck::PendingRecordZoneChange> saves;
    saves.reserve(records.size());
    for (const auto& record : records) {
        saves.push_back(ck::PendingRecordZoneChange::saveRecord(record->recordID()));
    }
    return saves;
}

// Splits a modifyRecords result into the event's four lists. For example, with saves A and B where
// B fails with serverRecordChanged, savedRecords gets the database's copy of A and
// failedRecordSaves gets the batch's own B with its error.
ck::SyncEngineEvent::SentRecordZoneChanges sortResults(const ck::RecordZoneChangeBatch& batch,
                                                       const ModifyRecordsResult& result) {
    ck::SyncEngineEvent::SentRecordZoneChanges sent;
    for (const auto& [recordID, outcome] : result.saveResults) {
        if (const auto* record = std::get_if<std::shared_ptr<ck::Record>>(&outcome)) {
            sent.savedRecords.push_back(*record);
            continue;
        }
        const auto& error = requireCKError(std::get<ResultError>(outcome));
        std::shared_ptr<ck::Record> sentRecord;
        // A failed save is reported with the record that was sent, so the database's answer must
        // name an ID of this batch; otherwise the double itself is at fault and the process stops.
        for (const auto& candidate : batch.recordsToSave) {
            if (candidate->recordID() == recordID) {
                sentRecord = candidate;
                break;
            }
        }
        if (!sentRecord) {
            foundation::fatalError(recordID.debugDescription() + " not found in pending changes");
        }
        sent.failedRecordSaves.push_back({std::move(sentRecord), error});
    }
    for (const auto& [recordID, outcome] : result.deleteResults) {
        // An empty outcome means the deletion succeeded.
        if (!outcome) {
            sent.deletedRecordIDs.push_back(recordID);
        } else {
            // insertOrAssign keeps the last error if an ID appears twice.
            sent.failedRecordDeletes.insertOrAssign(recordID, requireCKError(*outcome));
        }
    }
    return sent;
}

struct SentBatch {
    SendRecordsCallback callback;
    // The batch held as many items as one request takes: more may wait.
    bool full = false;
};

SentBatch sendRecordZoneBatch(MockSyncEngine::Parent& parent, const ck::SendChangesOptions& options,
                              ck::DatabaseScope scope, std::optional<bool> forceAtomicByZone,
                              std::source_location location) {
    // Both lookups ask parent.syncEngine(scope) and differ only in the message they stop with.
    // Their order means a stopped owner is detected before the empty or account checks report
    // anything.
    const auto engine = mockSyncEngine(parent, scope, MockEngineLookup::syncEngines, location);
    if (!engine) return {};
    if (engine->mockState()->pendingRecordZoneChangeCount() == 0) {
        foundation::reportIssue("Processing empty set of record zone changes.", nullptr, location);
        return {};
    }
    if (!accountAllowsSending(parent, location)) return {};

    const auto batchEngine = mockSyncEngine(parent, scope, MockEngineLookup::tests, location);
    if (!batchEngine) return {};
    // Building the batch goes through engine.recordZoneChangeBatch, which takes the batch's saves
    // out of the pending set already.
    auto batch = parent.nextRecordZoneChangeBatch(options, *batchEngine);
    if (!batch) return {};
    // Only an explicit override makes a batch atomic, since recordZoneChangeBatch never builds an
    // atomic one.
    if (forceAtomicByZone) batch->atomicByZone = *forceAtomicByZone;

    ModifyRecordsResult result;
    try {
        result = engine->mockDatabase()->modifyRecords(
            batch->recordsToSave, batch->recordIDsToDelete,
            ck::RecordSavePolicy::ifServerRecordUnchanged, batch->atomicByZone);
    } catch (...) {
        // Nothing was stored: the saves the batch took out must wait for the next send.
        engine->mockState()->add(savesOf(batch->recordsToSave));
        // Deletions were never taken out of the pending set, so they stay pending too. No event is
        // built and the error goes to the caller.
        throw;
    }

    auto sent = sortResults(*batch, result);
    // The saves left the pending set when the batch was built; a save queued again since
    // (a local edit during the send) must stay.
    std::vector<ck::PendingRecordZoneChange> deletions;
    // Failed deletions leave the pending set as well; the parent sees them in failedRecordDeletes
    // and decides whether to queue them again.
    for (const auto& recordID : sent.deletedRecordIDs) {
        deletions.push_back(ck::PendingRecordZoneChange::deleteRecord(recordID));
    }
    for (const auto& [recordID, error] : sent.failedRecordDeletes) {
        deletions.push_back(ck::PendingRecordZoneChange::deleteRecord(recordID));
    }
    engine->mockState()->remove(deletions);

    // A batch is full at 199 items. For example, 250 pending saves give a full first batch of 199,
    // so sendChanges goes on and sends the remaining 51.
    const bool full = batch->size() >= kMockCloudItemLimit;
    ck::SyncEngineEvent event(std::move(sent));
    // The closure holds the engine strongly until delivery. It hands the event to that engine's
    // own parent, not to the `parent` argument.
    return {SendRecordsCallback{[engine, event = std::move(event)] {
                engine->parentSyncEngine()->handleEvent(event, *engine);
            }},
            full};
}

}  // namespace

MockSyncEngine::MockSyncEngine(std::shared_ptr<MockCloudDatabase> database,
                               std::shared_ptr<Parent> parent,
                               std::shared_ptr<MockSyncEngineState> state)
    : database_(std::move(database)), parent_(std::move(parent)), state_(std::move(state)) {}

void MockSyncEngine::fetchChanges(const ck::FetchChangesOptions& options) {
    auto fetched = database_->fetchChanges(options.scope, state_->fetchMarks());
    // The marks are raised before the event is handled, so a fetch started from within the
    // parent's handling does not hand out the same changes again.
    state_->raiseFetchMarks(fetched.marks);
    if (fetched.changes.modifications.empty() && fetched.changes.deletions.empty()) {
        return parent_->fetchPassEndedWithNothingNew(*this);
    }
    parent_->handleEvent(ck::SyncEngineEvent(std::move(fetched.changes)), *this);
}

std::optional<ck::RecordZoneChangeBatch> MockSyncEngine::recordZoneChangeBatch(
    std::span<const ck::PendingRecordZoneChange> pendingChanges,
    const ck::RecordZoneChangeBatch::RecordProvider& recordProvider) {
    auto batch =
        ck::RecordZoneChangeBatch::build(pendingChanges, recordProvider, kMockCloudItemLimit);
    // Deletions stay pending here; sendRecordZoneBatch removes them only once the database has
    // answered.
    state_->remove(savesOf(batch.recordsToSave));
    return batch;
}

void MockSyncEngine::sendChanges(const ck::SendChangesOptions&, std::source_location location) {
    // Works on the engine the parent runs now for this scope, which need not be `this`; with none
    // running the send does nothing.
    const auto engine = mockSyncEngine(*parent_, scope(), MockEngineLookup::syncEngines, location);
    if (!engine) return;
    if (!engine->mockState()->pendingDatabaseChanges().empty()) {
        // Zones go first because the database stores records only in zones that already exist.
        processPendingDatabaseChanges(*parent_, scope(), location);
    }
    // One request takes at most kMockCloudItemLimit items, so a full batch may leave more
    // behind. Stop once a round leaves as much pending as it found: the owner put back
    // everything it sent, and another round would only send it again.
    for (;;) {
        const std::size_t before = engine->mockState()->pendingRecordZoneChangeCount();
        if (before == 0) return;
        const auto sent = sendRecordZoneBatch(*parent_, ck::SendChangesOptions{}, scope(),
                                              std::nullopt, location);
        // The parent handles the event before the count is read again, because its handling may
        // queue failed saves again. For example, 450 pending gives rounds of 199, 199 and 52, and
        // the last round is not full.
        sent.callback.receive();
        if (!sent.full || engine->mockState()->pendingRecordZoneChangeCount() >= before) return;
    }
}

void MockSyncEngine::sendChanges(const ck::SendChangesOptions& options) {
    // Without a location from the caller, issues are reported at this line.
    sendChanges(options, std::source_location::current());
}

void MockSyncEngine::acceptShare(const ShareMetadata& metadata) {
    // The set ignores metadata it already holds.
    acceptedShareMetadata_.withValue([&](auto& accepted) { accepted.insert(metadata); });
}

std::vector<ShareMetadata> MockSyncEngine::acceptedShareMetadata() const {
    return acceptedShareMetadata_.withValue(
        [](const auto& accepted) { return accepted.elements(); });
}

std::shared_ptr<MockSyncEngine> mockSyncEngine(MockSyncEngine::Parent& parent,
                                               ck::DatabaseScope scope, MockEngineLookup lookup,
                                               std::source_location location) {
    const bool inTests = lookup == MockEngineLookup::tests;
    switch (scope) {
        case ck::DatabaseScope::privateDatabase:
        case ck::DatabaseScope::sharedDatabase:
            // Private and shared are both answered by the parent; `lookup` only chooses the
            // wording of the stop message.
            return parent.syncEngine(scope);
        case ck::DatabaseScope::publicDatabase:
            foundation::fatalError(inTests ? "Public database not supported in tests."
                                           : "Public database not supported in sync engines.",
                                   location);
    }
    // Reached only for a scope value outside the enumeration.
    foundation::fatalError(inTests ? "Unknown database scope not supported in tests."
                                   : "Unknown database scope not supported in sync engines.",
                           location);
}

void processPendingDatabaseChanges(MockSyncEngine::Parent& parent, ck::DatabaseScope scope,
                                   std::source_location location) {
    const auto engine = mockSyncEngine(parent, scope, MockEngineLookup::syncEngines, location);
    if (!engine) return;
    if (engine->mockState()->pendingDatabaseChanges().empty()) {
        foundation::reportIssue("Processing empty set of database changes.", nullptr, location);
        return;
    }
    if (!accountAllowsSending(parent, location)) return;

    std::vector<ck::RecordZone> zonesToSave;
    std::vector<ck::RecordZoneID> zoneIDsToDelete;
    // Splits the pending changes by kind, each list keeping pending order.
    for (const auto& change : engine->mockState()->pendingDatabaseChanges()) {
        switch (change.kind()) {
            case ck::PendingDatabaseChange::Kind::saveZone:
                zonesToSave.push_back(change.zone());
                break;
            case ck::PendingDatabaseChange::Kind::deleteZone:
                zoneIDsToDelete.push_back(change.zoneID());
                break;
        }
    }
    // If this throws, nothing leaves the pending set and the parent hears nothing.
    const auto result = engine->mockDatabase()->modifyRecordZones(zonesToSave, zoneIDsToDelete);

    ck::SyncEngineEvent::SentDatabaseChanges sent;
    std::vector<ck::PendingDatabaseChange> done;
    for (const auto& [zoneID, outcome] : result.saveResults) {
        if (const auto* zone = std::get_if<ck::RecordZone>(&outcome)) {
            sent.savedZones.push_back(*zone);
            // The pending change to remove is built from the zone the database returned.
            done.push_back(ck::PendingDatabaseChange::saveZone(*zone));
            continue;
        }
        const auto& error = std::get<ResultError>(outcome);
        const auto* ckError = error.asCKError();
        if (!ckError) {
            reportNotCKError(error);
            // A failure that is not a CKError stays pending and is left out of the event.
            continue;
        }
        // The failed save is reported with the first zone of this request that carries that ID.
        for (const auto& zone : zonesToSave) {
            if (zone.zoneID() == zoneID) {
                sent.failedZoneSaves.push_back({zone, *ckError});
                break;
            }
        }
    }
    for (const auto& [zoneID, outcome] : result.deleteResults) {
        if (!outcome) {
            sent.deletedZoneIDs.push_back(zoneID);
            done.push_back(ck::PendingDatabaseChange::deleteZone(zoneID));
        } else if (const auto* ckError = outcome->asCKError()) {
            sent.failedZoneDeletes.insertOrAssign(zoneID, *ckError);
        } else {
            reportNotCKError(*outcome);
        }
    }
    // Only successful changes leave the pending set; failed ones are sent again next time.
    engine->mockState()->remove(done);
    // Unlike record changes, zone results reach the parent at once and not through a callback.
    parent.handleEvent(ck::SyncEngineEvent(std::move(sent)), *engine);
}

SendRecordsCallback sendPendingRecordZoneChanges(MockSyncEngine::Parent& parent,
                                                 const ck::SendChangesOptions& options,
                                                 ck::DatabaseScope scope,
                                                 std::optional<bool> forceAtomicByZone,
                                                 std::source_location location) {
    // The full flag is dropped, so this sends exactly one batch.
    return sendRecordZoneBatch(parent, options, scope, forceAtomicByZone, location).callback;
}

void processPendingRecordZoneChanges(MockSyncEngine::Parent& parent,
                                     const ck::SendChangesOptions& options, ck::DatabaseScope scope,
                                     std::optional<bool> forceAtomicByZone,
                                     std::source_location location) {
    // Delivers the result at once, before returning.
    sendPendingRecordZoneChanges(parent, options, scope, forceAtomicByZone, location).receive();
}

}  // namespace tessmoor
