#include "tessmoor/exchange/OutgoingBatch.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/OutgoingRecord.h"
#include "tessmoor/exchange/TableOrder.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/TriggerRowSources.h"

namespace tessmoor {
namespace {

using Change = ck::PendingRecordZoneChange;
using Changes = std::vector<Change>;

void reportFailure() {
    foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
}

// The place of a change in the batch among the changes of its kind: saves ascending by
// table position, deletions descending, each with the changes of no table last.
std::int64_t batchRank(const TablesByOrder& tablesByOrder, const Change& change) {
    const bool isSave = change.kind() == Change::Kind::saveRecord;
    const auto table = recordTableName(change.recordID());
    const auto position = table ? tablesByOrder.find(std::string(*table)) : tablesByOrder.end();
    if (position == tablesByOrder.end()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Positions are small and never negative, so the negation cannot overflow.
    return isSave ? position->second : -position->second;
}

// The whole place of a change in the batch: every deletion before every save, then its rank;
// but a move's deletion (of a record name saved in another zone in the same pending set) after
// every save. A device that fetches its own move's deletion before the result reads the row's
// save as handed over then, never as one still to go, which a batch cut after the deletions
// would leave it: the fetched deletion of a life the row left takes a row with no life where
// it lives.
std::pair<int, std::int64_t> batchKey(const TablesByOrder& tablesByOrder, const Change& change,
                                      bool movesDeletion) {
    const int kind = change.kind() == Change::Kind::saveRecord ? 1 : movesDeletion ? 2 : 0;
    return {kind, batchRank(tablesByOrder, change)};
}

// `changes` stably sorted by batchKey. A send asks for a batch many times over the same
// pending set, so each key is worked out once per change, and as the keys are few (three per
// table) the changes are dealt into one list per key rather than compared with each other.
void sortForBatch(const TablesByOrder& tablesByOrder, Changes& changes) {
    std::unordered_map<std::string, std::vector<const ck::RecordZoneID*>> savedZones;
    for (const auto& change : changes) {
        if (change.kind() == Change::Kind::saveRecord)
            savedZones[change.recordID().recordName()].push_back(&change.recordID().zoneID());
    }
    const auto movesDeletion = [&](const Change& change) {
        if (change.kind() != Change::Kind::deleteRecord) return false;
        const auto saved = savedZones.find(change.recordID().recordName());
        return saved != savedZones.end() &&
               std::any_of(saved->second.begin(), saved->second.end(),
                           [&](const ck::RecordZoneID* zone) {
                               return !(*zone == change.recordID().zoneID());
                           });
    };
    std::map<std::pair<int, std::int64_t>, std::vector<std::size_t>> positionsByKey;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        positionsByKey[batchKey(tablesByOrder, changes[i], movesDeletion(changes[i]))].push_back(i);
    }
    Changes sorted;
    sorted.reserve(changes.size());
    for (const auto& [key, positions] : positionsByKey) {
        for (const auto position : positions) sorted.push_back(std::move(changes[position]));
    }
    changes = std::move(sorted);
}

// Whether a metadata row of `zoneID` holds a life the server answered for: a copy of the
// server's with no save of the row's waiting for its answer, or a life kept where the row moved
// back. The zone was on the server then.
bool zoneHoldsAnsweredLife(db::Database& db, const ck::RecordZoneID& zoneID) {
    const auto& metadata = SyncMetadata::tableDescription();
    return fetchOneValue<std::int64_t>(
               db,
               sql::Select(metadata)
                   .column(sql::QueryFragment("1"))
                   .where(findMetadataInZone(zoneID))
                   .where(sql::QueryFragment("((")
                              .append(SyncMetadata::TableColumns::hasLastKnownServerRecord())
                              .append(" AND NOT ")
                              .append(SyncMetadata::TableColumns::hasInFlightRecord())
                              .append(") OR ")
                              .append(metadata.columnReference(std::string(kReachedServerColumn)))
                              .append(")"))
                   .limit(1))
        .has_value();
}

// Whether the row of `recordID` writes a life the server held in that zone (the row's life
// there reached the server, SyncMetadata::TableColumns::reachedServer): it holds a server copy
// there, a save of it there waits for its answer, or it moved back into a zone whose life it
// had kept, which brings no copy back, so that its save carries no change tag, and a server
// still holding the record there refuses it.
bool writesLifeServerHeld(db::Database& db, const ck::RecordID& recordID) {
    return metadataOfRecordMeets(db, recordID, SyncMetadata::TableColumns::reachedServer());
}

// Takes out of `changes` the moves into a zone of this user's database that may not be on the
// server yet: a save of a record name whose deletion in another zone is pending too, into a zone
// that is not the engine's default zone, that the server has not answered for since the
// engine's start (SyncEngine::zoneOnServer), and where no row here holds a life the server
// answered for. Both halves of such a move wait, and the zone's save is queued: the sync engine
// sends its zone changes before its record changes. The server has no conditional deletion:
// sent into a zone it lacks, the save would be refused while the deletion went through, and the
// record would be in neither zone. A device that fetched that deletion would take its row, with
// writes the server held for it that the mover never saw, and find nothing elsewhere to follow
// but the mover's older values. Once the zone is saved the move goes whole, its save before its
// deletion, as any move does. A save that writes a life the server held in the zone the row
// moved to (writesLifeServerHeld) is refused as well: one that carries the life's change tag (the
// row holds a copy of it there: a record of that zone merged after the move) once another device
// has deleted that life (a stay of its own elsewhere), and one that carries none (a move back
// into the life a refused deletion kept) while the server still holds it. The deletion of the
// life the move left waits in the state until that save is answered, and goes with a later
// batch, after a save the server took or one that makes the record anew: gone first, it would
// leave the server holding only the life the row left, which a device that followed the row
// away from it reads, with the deletion, as the row's end, and deletes too. Whether anything
// was held back.
bool holdBackMovesIntoUnsavedZones(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                                   Changes& changes) {
    std::unordered_map<std::string, std::vector<const ck::RecordZoneID*>> deletedZones;
    for (const auto& change : changes) {
        if (change.kind() == Change::Kind::deleteRecord)
            deletedZones[change.recordID().recordName()].push_back(&change.recordID().zoneID());
    }
    if (deletedZones.empty()) return false;
    std::unordered_set<std::string> heldMoves;
    // The names whose deletions of the lives their moves left wait for a tagged save's answer.
    std::unordered_set<std::string> heldDeletions;
    std::vector<ck::RecordZoneID> zonesToSave;
    try {
        engine.metadatabase()->read([&](db::Database& db) {
            std::unordered_map<ck::RecordZoneID, bool> unsaved;
            const auto mayBeUnsaved = [&](const ck::RecordZoneID& zoneID) {
                if (zoneID.ownerName() != ck::kCurrentUserDefaultName ||
                    zoneID == engine.defaultZoneID())
                    return false;
                const auto found = unsaved.find(zoneID);
                if (found != unsaved.end()) return found->second;
                const bool maybe =
                    !engine.zoneOnServer(zoneID) && !zoneHoldsAnsweredLife(db, zoneID);
                if (maybe) zonesToSave.push_back(zoneID);
                return unsaved.emplace(zoneID, maybe).first->second;
            };
            for (const auto& change : changes) {
                if (change.kind() != Change::Kind::saveRecord) continue;
                const auto& recordID = change.recordID();
                const auto deleted = deletedZones.find(recordID.recordName());
                if (deleted == deletedZones.end()) continue;
                if (std::none_of(deleted->second.begin(), deleted->second.end(),
                                 [&](const ck::RecordZoneID* zone) {
                                     return !(*zone == recordID.zoneID());
                                 }))
                    continue;
                if (mayBeUnsaved(recordID.zoneID())) {
                    heldMoves.insert(recordID.recordName());
                } else if (writesLifeServerHeld(db, recordID)) {
                    heldDeletions.insert(recordID.recordName());
                }
            }
        });
    } catch (...) {
        // Unread, the moves go as they did before: each save before its deletion.
        reportFailure();
        return false;
    }
    if (heldMoves.empty() && heldDeletions.empty()) return false;
    std::erase_if(changes, [&](const Change& change) {
        return heldMoves.contains(change.recordID().recordName()) ||
               (change.kind() == Change::Kind::deleteRecord &&
                heldDeletions.contains(change.recordID().recordName()));
    });
    std::vector<ck::PendingDatabaseChange> zoneSaves;
    for (const auto& zoneID : zonesToSave)
        zoneSaves.push_back(ck::PendingDatabaseChange::saveZone(ck::RecordZone(zoneID)));
    if (!zoneSaves.empty()) syncEngine.state()->add(zoneSaves);
    return true;
}

// Takes the pending deletions of `withdrawnIDs` out of `kept` and of the state: they are never
// sent, and no result will ever confirm them, so their metadata goes now.
void withdrawDeletions(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                       const std::vector<ck::RecordID>& withdrawnIDs, Changes& kept) {
    if (withdrawnIDs.empty()) return;
    std::vector<Change> withdrawn;
    for (const auto& recordID : withdrawnIDs) withdrawn.push_back(Change::deleteRecord(recordID));
    // Taken out in one pass each: erasing them one at a time costs the whole pending set per
    // withdrawn record.
    const std::unordered_set<Change> gone(withdrawn.begin(), withdrawn.end());
    std::erase_if(kept, [&gone](const Change& change) { return gone.contains(change); });
    syncEngine.state()->remove(withdrawn);
    try {
        deleteMetadataOfPendingDeletions(engine, withdrawnIDs);
    } catch (...) {
        reportFailure();
    }
}

// In the shared database a deleted root record that holds its share takes its hierarchy with
// it: the pending deletions of the root and of every record below it are withdrawn.
void withdrawDeletionsOfSharedHierarchies(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                                          std::span<const ck::RecordID> deletionIDs,
                                          Changes& kept) {
    if (deletionIDs.empty()) return;
    PendingDeletionRoots roots;
    try {
        roots = engine.metadatabase()->read(
            [&](db::Database& db) { return pendingChangesToSendReadMetadata(db, deletionIDs); });
    } catch (...) {
        reportFailure();
        return;
    }
    std::unordered_set<ck::RecordID> shareIDs;
    for (const auto& share : roots.shares) {
        if (share) shareIDs.insert(share->recordID());
    }
    std::vector<ck::RecordID> withdrawnIDs;
    for (const auto& [record, root] : roots.recordsWithRoots) {
        if (!record || !root || !root->share()) continue;
        if (!shareIDs.contains(root->share()->recordID())) continue;
        withdrawnIDs.push_back(record->recordID());
    }
    withdrawDeletions(engine, syncEngine, withdrawnIDs, kept);
}

// A deletion speaks of a life of the record that reached the server and ended here. A row
// made here and deleted before it ever reached the server has no such life, and a row that
// lives again (a fetched record of its key taken as a new row) has not ended: either deletion
// is withdrawn, so that it never deletes a record of that key that another device made there.
void withdrawDeletionsOfNoServerLife(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                                     std::span<const ck::RecordID> deletionIDs, Changes& kept) {
    if (deletionIDs.empty()) return;
    std::vector<ck::RecordID> withdrawn;
    try {
        withdrawn = engine.metadatabase()->read(
            [&](db::Database& db) { return deletionsOfNoServerLife(db, deletionIDs); });
    } catch (...) {
        reportFailure();
        return;
    }
    withdrawDeletions(engine, syncEngine, withdrawn, kept);
}

// A send asks for one batch after another until nothing is pending. Listing and ordering the
// whole pending set for each batch would cost the set's size per batch, so the changes are
// kept in batch order between the batches of the private database, and each batch takes the
// next ones. The queue holds while the state has changed in no other way than the last
// batch's changes leaving it (sent saves, confirmed deletions, withdrawn saves): the state
// counts its changes (pendingRecordZoneChangesRevision), and the count must have grown by
// exactly the number of changes the last batch looked at that are no longer pending.
// Anything else (a change added or put back, a change removed that the batch did not look
// at, another scope or engine) lists and orders the state again. The shared database lists
// them every time: its withdrawal looks at every pending deletion for each batch.
struct SendQueue {
    std::weak_ptr<ck::SyncEngineStateProtocol> state;
    std::weak_ptr<const SyncEngine> engine;
    ck::SendChangesOptions::Scope scope;
    // The state's count of changes when `changes` from `front` on were exactly its admitted
    // pending changes in batch order.
    std::uint64_t revision = 0;
    Changes changes;
    std::size_t front = 0;
    // How many changes from `front` on the last batch constructor looked at: it takes every
    // deletion it looks at and asks the provider for every save.
    std::size_t looked = 0;
    // Moves pending in the state wait for their zone's save, or a move's deletion for its
    // save's answer (holdBackMovesIntoUnsavedZones): the state's count does not tell when that
    // comes, so the next batch lists the changes again.
    bool holdsBack = false;
};

bool sameOwner(const std::weak_ptr<ck::SyncEngineStateProtocol>& kept,
               const std::shared_ptr<ck::SyncEngineStateProtocol>& state) {
    return !kept.owner_before(state) && !state.owner_before(kept);
}

// The queues of the states that are sending; no lock is held while a queue is used.
foundation::LockIsolated<std::vector<SendQueue>>& sendQueues() {
    static foundation::LockIsolated<std::vector<SendQueue>> queues;
    return queues;
}

std::optional<SendQueue> takeSendQueue(const std::shared_ptr<ck::SyncEngineStateProtocol>& state) {
    return sendQueues().withValue([&](auto& queues) -> std::optional<SendQueue> {
        std::erase_if(queues, [](const SendQueue& queue) { return queue.state.expired(); });
        const auto it = std::find_if(queues.begin(), queues.end(), [&](const SendQueue& queue) {
            return sameOwner(queue.state, state);
        });
        if (it == queues.end()) return std::nullopt;
        auto queue = std::move(*it);
        queues.erase(it);
        return queue;
    });
}

void keepSendQueue(SendQueue queue) {
    sendQueues().withValue([&](auto& queues) { queues.push_back(std::move(queue)); });
}

// Whether `queue` still holds the state's admitted pending changes from its front on; when
// it does, the changes the last batch took are dropped from it.
bool sendQueueHolds(SendQueue& queue, const SyncEngine& engine,
                    const ck::SendChangesOptions& options,
                    const ck::SyncEngineStateProtocol& state) {
    if (queue.engine.lock().get() != &engine || !(queue.scope == options.scope)) return false;
    const auto revision = state.pendingRecordZoneChangesRevision();
    if (!revision) return false;
    // The looked-at changes still pending (a deletion whose result has not come) keep their
    // order at the new front.
    const std::size_t end = queue.front + queue.looked;
    std::size_t kept = end;
    for (std::size_t i = end; i-- > queue.front;) {
        if (!state.isPending(queue.changes[i])) continue;
        if (--kept != i) queue.changes[kept] = std::move(queue.changes[i]);
    }
    const std::size_t removed = kept - queue.front;
    queue.front = kept;
    queue.looked = 0;
    if (*revision - queue.revision != removed) return false;
    queue.revision = *revision;
    // Drops what the batches took once it is most of the queue, so that costs each change
    // once.
    if (queue.front * 2 > queue.changes.size()) {
        queue.changes.erase(queue.changes.begin(),
                            queue.changes.begin() + static_cast<std::ptrdiff_t>(queue.front));
        queue.front = 0;
    }
    return true;
}

SendQueue freshSendQueue(SyncEngine& engine, const ck::SendChangesOptions& options,
                         SyncEngineProtocol& syncEngine,
                         const std::shared_ptr<ck::SyncEngineStateProtocol>& state) {
    // Counted before the list is read: a change between the two then shows at the next batch.
    const auto revision = state->pendingRecordZoneChangesRevision();
    SendQueue queue{.state = state,
                    .engine = engine.weak_from_this(),
                    .scope = options.scope,
                    .revision = revision.value_or(0),
                    .changes = pendingChangesToSend(engine, options, syncEngine)};
    queue.holdsBack = holdBackMovesIntoUnsavedZones(engine, syncEngine, queue.changes);
    sortForBatch(engine.tablesByOrder(), queue.changes);
    return queue;
}

// The zone the live row of `recordID`'s name lives in here, when it is not `recordID`'s.
std::optional<ck::RecordZoneID> zoneOfLiveRowElsewhere(db::Database& db,
                                                       const ck::RecordID& recordID) {
    const auto& metadata = SyncMetadata::tableDescription();
    auto cursor = openPackCursor<std::string, std::string>(
        db, sql::Select(metadata)
                .column(metadata.columnReference("zoneName"))
                .column(metadata.columnReference("ownerName"))
                .where(findLiveMetadataByRecordName(recordID.recordName()))
                .limit(1));
    auto row = cursor.next();
    if (!row) return std::nullopt;
    auto& [zoneName, ownerName] = *row;
    ck::RecordZoneID zoneID(std::move(zoneName), std::move(ownerName));
    if (zoneID == recordID.zoneID()) return std::nullopt;
    return zoneID;
}

// Whether the life of `recordID` is kept as one this device deletes now: not one whose
// deletion waits for its row (kDeletionDeferredColumn).
bool keepsLifeToDelete(db::Database& db, const ck::RecordID& recordID) {
    return fetchOneValue<std::int64_t>(
               db, selectKeptLife(recordID).append(" AND NOT " +
                                                   sql::quoteIdentifier(kDeletionDeferredColumn)))
        .has_value();
}

// provideRecord without the adoption: the record as the batch sends it.
std::shared_ptr<ck::Record> provideRecordToAdopt(SyncEngine& engine, const ck::RecordID& recordID,
                                                 SyncEngineProtocol& syncEngine) {
    std::optional<ProvidedMetadata> provided;
    std::optional<ck::RecordZoneID> movedTo;
    bool deletesLifeLeft = false;
    try {
        engine.metadatabase()->read([&](db::Database& db) {
            provided = provideRecordReadMetadata(db, recordID);
            if (!provided) movedTo = zoneOfLiveRowElsewhere(db, recordID);
            if (movedTo) deletesLifeLeft = keepsLifeToDelete(db, recordID);
        });
    } catch (...) {
        reportFailure();
    }
    const auto withdraw = [&] {
        syncEngine.state()->remove({Change::saveRecord(recordID)});
        return nullptr;
    };
    // The engine moves rows without queueing saves (a fetched move of a list takes its subtree
    // along): a row moved so left its save waiting here, where it no longer lives. What the
    // save was to carry (a row never sent, an edit) goes out where the row lives now, routed by
    // that zone's owner as a captured change is; withdrawn alone, it would stay on this device.
    // A private table's row (a draft) too: it is written in the default zone, but a move of its
    // parent takes it along, and the engine's move that followed another device's move of the
    // parent left it where its parent lives now. The server may hold no record of it anywhere
    // (a draft never sent): the save is its only way there. Only within this user's own
    // database: a private table's rows are never shared, so a draft taken along into another
    // owner's zone is not sent there, and its save is withdrawn.
    const auto tableName = recordNameTablePart(recordID.recordName());
    if (movedTo && movedTo->ownerName() != ck::kCurrentUserDefaultName && tableName &&
        isPrivateTable(engine, std::string(*tableName)))
        movedTo.reset();
    // The save is this device's write of the record in the zone the row lives in now: a
    // device that fetches it follows the record there and leaves the life the row left to the
    // record's writer. So that life, kept here as one this device deletes, goes as a user's
    // move's does: a child the engine took along with its parent may be one the device that
    // moved the parent never saw there (this device's own write put it in), and no other
    // device deletes its life. A life whose deletion waits for the row (the row followed
    // another device's record) stays as it is.
    if (movedTo) {
        std::vector<Change> changes{
            Change::saveRecord(ck::RecordID(recordID.recordName(), *movedTo))};
        if (deletesLifeLeft) changes.push_back(Change::deleteRecord(recordID));
        engine.withRunningStates([&](const RunningStates* states) {
            if (states) addToStates(*states, changes);
        });
    }
    if (!provided) return withdraw();
    const auto table = engine.tablesByName().find(provided->metadata.id.recordType);
    if (table == engine.tablesByName().end()) return withdraw();
    return buildRecord(engine, provided->metadata, recordID, std::move(provided->allFields),
                       table->second, syncEngine);
}

}  // namespace

std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
    SyncEngine& engine, const ck::SendChangesContext& context, SyncEngineProtocol& syncEngine) {
    return nextRecordZoneChangeBatch(engine, context.options, syncEngine);
}

std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
    SyncEngine& engine, const ck::SendChangesOptions& options, SyncEngineProtocol& syncEngine) {
    try {
        const auto state = syncEngine.state();
        const bool sharedDatabase =
            syncEngine.database()->databaseScope() == ck::DatabaseScope::sharedDatabase;
        auto queue = sharedDatabase ? std::nullopt : takeSendQueue(state);
        if (!queue || !sendQueueHolds(*queue, engine, options, *state)) {
            queue = freshSendQueue(engine, options, syncEngine, state);
        }
        const std::span<const Change> changes(
            queue->changes.begin() + static_cast<std::ptrdiff_t>(queue->front),
            queue->changes.end());
        if (changes.empty()) return std::nullopt;
        std::size_t provided = 0;
        // The constructor calls the provider before it returns, on this thread.
        auto batch = syncEngine.recordZoneChangeBatch(
            changes, [&engine, &syncEngine, &provided](const ck::RecordID& recordID) {
                ++provided;
                return provideRecordToAdopt(engine, recordID, syncEngine);
            });
        if (batch) {
            queue->looked = batch->recordIDsToDelete.size() + provided;
            if (!sharedDatabase && !queue->holdsBack) keepSendQueue(std::move(*queue));
            adoptNewerServerRecords(engine, batch->recordsToSave);
        }
        return batch;
    } catch (...) {
        reportFailure();
        return std::nullopt;
    }
}

Changes pendingChangesToSend(SyncEngine& engine, const ck::SendChangesOptions& options,
                             SyncEngineProtocol& syncEngine) {
    Changes kept;
    for (auto& change : syncEngine.state()->pendingRecordZoneChanges()) {
        if (options.scope.contains(change)) kept.push_back(std::move(change));
    }
    if (kept.empty()) return kept;

    std::vector<ck::RecordID> deletionIDs;
    for (const auto& change : kept) {
        if (change.kind() == Change::Kind::deleteRecord) deletionIDs.push_back(change.recordID());
    }
    // The other deletions keep their metadata until the server confirms them: a send cut
    // short leaves it marked deleted, so the merge keeps the rows gone and the next start
    // queues the deletions again.
    withdrawDeletionsOfNoServerLife(engine, syncEngine, deletionIDs, kept);
    if (syncEngine.database()->databaseScope() == ck::DatabaseScope::sharedDatabase) {
        withdrawDeletionsOfSharedHierarchies(engine, syncEngine, deletionIDs, kept);
    }
    return kept;
}

namespace {

// The common table "ids" of the record IDs of `chunk`, one row each: the query that follows
// reads it.
sql::QueryFragment idsOf(std::span<const ck::RecordID> chunk) {
    sql::QueryFragment select(
        "WITH \"ids\" (\"recordName\", \"zoneName\", \"ownerName\") AS (VALUES ");
    for (std::size_t i = 0; i < chunk.size(); ++i)
        select.append(i == 0 ? "" : ", ").append(metadataRecordIDRowValue(chunk[i]));
    return select.append(")");
}

// The IDs of `chunk` whose record's metadata row lives in another zone and whose life in their
// own zone is not kept (kMovedRecordDeletionsTableName), or kept with its deletion waiting for
// the row (kDeletionDeferredColumn): a deletion queued before the engine's merge left it.
sql::QueryFragment unkeptLivesLeft(std::span<const ck::RecordID> chunk) {
    const std::string metadata = sql::quoteIdentifier(kMetadataTableName);
    const std::string kept = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    sql::QueryFragment select = idsOf(chunk);
    return select.append(
        " SELECT \"recordName\", \"zoneName\", \"ownerName\" FROM \"ids\" WHERE EXISTS (SELECT 1 "
        "FROM " +
        metadata + " WHERE " + metadata + ".\"recordName\" = \"ids\".\"recordName\" AND (" +
        metadata + ".\"zoneName\", " + metadata +
        ".\"ownerName\") IS NOT (\"ids\".\"zoneName\", \"ids\".\"ownerName\")) AND NOT EXISTS "
        "(SELECT 1 FROM " +
        kept + " WHERE (" + kept + ".\"recordName\", " + kept + ".\"zoneName\", " + kept +
        ".\"ownerName\") = (\"ids\".\"recordName\", \"ids\".\"zoneName\", \"ids\".\"ownerName\") "
        "AND NOT " +
        kept + "." + sql::quoteIdentifier(kDeletionDeferredColumn) + ")");
}

// The IDs of `chunk` that no metadata row names (in any zone), whose life is not kept, and that
// are asked of the server again (kUnsyncedRecordIDsTableName): the life a child left only to
// follow its parent here, which a fetched deletion then took along, stands on the server as
// another device's record, and this device fetches it again.
sql::QueryFragment livesAskedAgain(std::span<const ck::RecordID> chunk) {
    const std::string metadata = sql::quoteIdentifier(kMetadataTableName);
    const std::string unsynced = sql::quoteIdentifier(kUnsyncedRecordIDsTableName);
    sql::QueryFragment select = idsOf(chunk);
    return select
        .append(
            " SELECT \"recordName\", \"zoneName\", \"ownerName\" FROM \"ids\" "
            "WHERE EXISTS (SELECT 1 FROM " +
            unsynced + " WHERE (" + unsynced + ".\"recordName\", " + unsynced + ".\"zoneName\", " +
            unsynced +
            ".\"ownerName\") = (\"ids\".\"recordName\", \"ids\".\"zoneName\", "
            "\"ids\".\"ownerName\")) AND NOT ")
        .append(isKeptLife("\"ids\""))
        .append(" AND NOT EXISTS (SELECT 1 FROM " + metadata + " WHERE " + metadata +
                ".\"recordName\" = \"ids\".\"recordName\")");
}

}  // namespace

std::vector<ck::RecordID> deletionsOfNoServerLife(db::Database& db,
                                                  std::span<const ck::RecordID> recordIDs) {
    const auto& metadata = SyncMetadata::tableDescription();
    // A row deleted while a life of its record waits for its deletion in another zone may
    // have had a life here too: its deletion goes out.
    const sql::QueryFragment noServerLife = sql::QueryFragment("((NOT ")
                                                .append(SyncMetadata::TableColumns::reachedServer())
                                                .append(" AND NOT ")
                                                .append(SyncMetadata::TableColumns::hasKeptLife())
                                                .append(") OR NOT ")
                                                .append(metadata.columnReference("_isDeleted"))
                                                .append(")");
    std::vector<ck::RecordID> ids;
    forEachInListChunk(db, recordIDs, kBindingsPerRecordID, [&](auto chunk) {
        const auto select = sql::Select(metadata)
                                .column(metadata.columnReference("recordName"))
                                .column(metadata.columnReference("zoneName"))
                                .column(metadata.columnReference("ownerName"))
                                .where(metadataWhereRecordIDsIn(chunk))
                                .where(noServerLife);
        for (auto& [name, zone, owner] :
             fetchAllPacks<std::string, std::string, std::string>(db, select)) {
            ids.emplace_back(std::move(name), ck::RecordZoneID(std::move(zone), std::move(owner)));
        }
        // A move's deletion of the zone its row left, where that life never reached the server
        // (or a fetched deletion ended it): no life there is kept.
        for (auto& [name, zone, owner] :
             fetchAllPacks<std::string, std::string, std::string>(db, unkeptLivesLeft(chunk))) {
            ids.emplace_back(std::move(name), ck::RecordZoneID(std::move(zone), std::move(owner)));
        }
        for (auto& [name, zone, owner] :
             fetchAllPacks<std::string, std::string, std::string>(db, livesAskedAgain(chunk))) {
            ids.emplace_back(std::move(name), ck::RecordZoneID(std::move(zone), std::move(owner)));
        }
    });
    return ids;
}

bool comparePendingChanges(const TablesByOrder& tablesByOrder, const Change& lhs,
                           const Change& rhs) {
    return batchKey(tablesByOrder, lhs, false) < batchKey(tablesByOrder, rhs, false);
}

std::optional<std::string_view> recordTableName(const ck::RecordID& recordID) {
    const std::string_view name = recordID.recordName();
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == name.size()) return std::nullopt;
    return name.substr(colon + 1);
}

std::shared_ptr<ck::Record> provideRecord(SyncEngine& engine, const ck::RecordID& recordID,
                                          SyncEngineProtocol& syncEngine) {
    auto record = provideRecordToAdopt(engine, recordID, syncEngine);
    if (record) adoptNewerServerRecord(engine, *record, InFlightRecord::handedOver);
    return record;
}

std::optional<ProvidedMetadata> provideRecordReadMetadata(db::Database& db,
                                                          const ck::RecordID& recordID) {
    // The copy is read as bytes beside the row, and decoded here, so that a copy that does
    // not decode costs the copy and not the change.
    const auto& table = SyncMetadata::tableDescription();
    sql::Select select(table);
    for (const auto& column : table.columns) {
        select.column(column.name == "_lastKnownServerRecordAllFields"
                          ? sql::QueryFragment("NULL")
                          : table.columnReference(column.name));
    }
    select.column(table.columnReference("_lastKnownServerRecordAllFields"))
        .where(findMetadataByRecordID(recordID))
        .limit(1);
    auto row = fetchOnePack<SyncMetadata, std::optional<sql::Bytes>>(db, select);
    if (!row) return std::nullopt;
    auto& [metadata, bytes] = *row;
    std::shared_ptr<ck::Record> allFields;
    if (bytes) {
        try {
            allFields = decodeAllFields(*bytes);
        } catch (...) {
            reportFailure();
        }
    }
    metadata._lastKnownServerRecordAllFields = allFields;
    return ProvidedMetadata{std::move(metadata), std::move(allFields)};
}

PendingDeletionRoots pendingChangesToSendReadMetadata(db::Database& db,
                                                      std::span<const ck::RecordID> deletionIDs) {
    PendingDeletionRoots roots;
    const auto& metadata = SyncMetadata::tableDescription();
    forEachInListChunk(db, deletionIDs, kBindingsPerRecordID, [&](auto chunk) {
        auto shares =
            fetchAllMetadataShares(db, sql::Select(metadata)
                                           .column(metadata.columnReference("share"))
                                           .where(metadataWhereRecordIDsIn(chunk))
                                           .where(SyncMetadata::TableColumns::isShared()));
        roots.shares.insert(roots.shares.end(), shares.begin(), shares.end());
    });
    const auto& recordWithRoots = RecordWithRoot::tableDescription();
    const auto finalSelect =
        sql::Select(recordWithRoots)
            .column(recordWithRoots.columnReference("lastKnownServerRecord"))
            .column(recordWithRoots.columnReference("rootLastKnownServerRecord"));
    forEachInListChunk(db, deletionIDs, kBindingsPerRecordID, [&](auto chunk) {
        auto pairs = fetchRecordsWithRoots(db, recordWithRootsQuery(chunk), finalSelect);
        roots.recordsWithRoots.insert(roots.recordsWithRoots.end(), pairs.begin(), pairs.end());
    });
    return roots;
}

sql::QueryFragment recordWithRootsQuery(std::span<const ck::RecordID> deletionIDs) {
    return recordWithRootsCTE(deletionIDs);
}

std::vector<std::pair<std::shared_ptr<ck::Record>, std::shared_ptr<ck::Record>>>
fetchRecordsWithRoots(db::Database& db, const sql::QueryFragment& commonTableExpression,
                      const sql::Select& select) {
    const auto statement = sql::QueryFragment("WITH ")
                               .append(commonTableExpression)
                               .append(" ")
                               .append(select.queryFragment());
    using Archive = columns::SystemFieldsArchive<ck::Record>;
    std::vector<std::pair<std::shared_ptr<ck::Record>, std::shared_ptr<ck::Record>>> pairs;
    for (auto& [record, root] : fetchAllPacks<Archive, Archive>(db, statement)) {
        pairs.emplace_back(std::move(record), std::move(root));
    }
    return pairs;
}

void deleteMetadataOfPendingDeletions(SyncEngine& engine,
                                      std::span<const ck::RecordID> deletionIDs) {
    if (deletionIDs.empty()) return;
    engine.userDatabase().write([&](db::Database& db) {
        deleteMetadataOfRecordIDs(db, deletionIDs,
                                  SyncMetadata::tableDescription().columnReference("_isDeleted"));
    });
}

}  // namespace tessmoor
