#include "tessmoor/exchange/SentRecordZoneChanges.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/exchange/FailedSendActions.h"
#include "tessmoor/exchange/FetchedRecordZoneChanges.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/UnsyncedRecordIDs.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"

namespace tessmoor {
namespace {

void reportRefusal(const ck::CKError& error) {
    foundation::reportIssue(kCloudKitFailureMessage, std::make_exception_ptr(error));
}

// What the resolution of the refused saves hands back to the engine's state.
struct ChangesToAdd {
    std::vector<ck::PendingDatabaseChange> database;
    std::vector<ck::PendingRecordZoneChange> recordZone;

    void saveRecord(const ck::Record& record) {
        recordZone.push_back(ck::PendingRecordZoneChange::saveRecord(record.recordID()));
    }
};

// Queues the refused save of `record` again when the row's next record would present another
// change tag than the refused one did: a merge of the server's copy gave the tag the server
// asked for. With the same tag the server would refuse it the same way at every send (the merge
// did not take, or the server refuses the record itself): the refusal is reported instead, and
// the row's next change queues it again. A record whose merge waits for its parent, kept as
// unsynced, is sent again: the merge has not failed yet.
void requeueRejectedSave(SyncEngine& engine, const ck::Record& record, const ck::CKError& error,
                         ChangesToAdd& changes) {
    bool sameTag = false;
    try {
        sameTag = engine.metadatabase()->read([&](db::Database& db) {
            const auto stored = fetchServerCopy(db, record.recordID());
            // No row of the record here any more: the merge kept the row in another zone, or
            // it went. The save goes out again to be routed where the row lives or withdrawn.
            if (!stored) return false;
            const std::optional<std::string> nextTag =
                *stored ? (*stored)->recordChangeTag() : std::nullopt;
            return nextTag == record.recordChangeTag() &&
                   !isUnsyncedRecordID(db, record.recordID());
        });
    } catch (...) {
        // Unread, the next record may well differ: sent again rather than dropped.
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
    if (sameTag) return reportRefusal(error);
    changes.saveRecord(record);
}

// A save refused as malformed without the server's copy: the copy is fetched from the
// database that refused it and resolved as a changed record would be; a record the server
// no longer has is sent afresh, and a failed fetch sends the save again: the row's unsent
// values are never dropped for a later fetch to overwrite.
void resolveRejectedSave(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                         const ck::Record& record, const ck::CKError& error,
                         ChangesToAdd& changes) {
    std::shared_ptr<ck::Record> serverRecord;
    try {
        serverRecord = syncEngine.database()->record(record.recordID());
    } catch (const ck::CKError& fetchError) {
        changes.saveRecord(record);
        if (fetchError.code() == ck::CKErrorCode::unknownItem) {
            return clearLastKnownServerRecord(engine, record);
        }
        return foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    } catch (...) {
        changes.saveRecord(record);
        return foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
    if (serverRecord && !mergeRefusedSaveServerRecord(engine, record, serverRecord)) return;
    requeueRejectedSave(engine, record, error, changes);
}

// Whether the save of `parentID` waits to go through: pending in the state, refused in the same
// batch (`unsaved`), whose refusals put it back or resolve it, or out with its answer still to
// come.
bool parentSaveWaits(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                     const ck::RecordID& parentID,
                     const std::unordered_set<ck::RecordID>& unsaved) {
    if (unsaved.contains(parentID)) return true;
    const auto pending = syncEngine.state()->pendingRecordZoneChanges();
    if (std::find(pending.begin(), pending.end(),
                  ck::PendingRecordZoneChange::saveRecord(parentID)) != pending.end())
        return true;
    try {
        return engine.metadatabase()->read([&](db::Database& db) {
            return fetchOneValue<bool>(db,
                                       sql::Select(SyncMetadata::tableDescription())
                                           .column(SyncMetadata::TableColumns::hasInFlightRecord())
                                           .where(findMetadataByRecordID(parentID))
                                           .limit(1))
                .value_or(false);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        return false;
    }
}

// Whether the row of `parentID` lives on here, unheard of as gone: not marked deleted, and
// either moved to another zone since, or holding the server's copy of its life there. The
// server lacks that life only because another device ended it (a move away, or a deletion)
// and this device has not fetched that yet: the fetch brings the parent's deletion, whose
// foreign-key action then reaches the child as it does any row's, or its move, which takes
// the child along to the parent's zone.
bool parentLivesOnHere(SyncEngine& engine, const ck::RecordID& parentID) {
    try {
        return engine.metadatabase()->read([&](db::Database& db) {
            const auto& metadata = SyncMetadata::tableDescription();
            return fetchOneValue<bool>(
                       db,
                       sql::Select(metadata)
                           .column(
                               sql::QueryFragment("NOT (")
                                   .append(findMetadataInZone(parentID.zoneID()))
                                   .append(") OR ")
                                   .append(SyncMetadata::TableColumns::hasLastKnownServerRecord()))
                           .where(findLiveMetadataByRecordName(parentID.recordName()))
                           .limit(1))
                .value_or(false);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        return false;
    }
}

// Whether the row of `refused`'s ID no longer holds that save's write: its in-flight copy is
// not that save, and its server copy is a record the server gave since, with another change
// tag (a fetch brought it, so the zone is there). A refusal answered this late is of a save
// whose row was deleted here and made again by that fetch, or whose values a later save of
// the whole row carried and the server confirmed: the row holds nothing that save was to
// bring. A merge that kept edits of that save against a newer record leaves the in-flight
// copy as it is, and a row that left the zone holds no row of that ID: either way the save
// goes out again as before. Sent again here, it would save another life of the name with
// nothing of this device's, and a deletion of that life done since would meet "unknown item"
// and make it anew everywhere.
bool rowOutlivedRefusedSave(SyncEngine& engine, const ck::Record& refused) {
    try {
        return engine.metadatabase()->read([&](db::Database& db) {
            const auto stored = fetchServerCopy(db, refused.recordID());
            if (!stored || !*stored) return false;
            const auto tag = (*stored)->recordChangeTag();
            return tag && tag != refused.recordChangeTag() && !isInFlightRecord(db, refused);
        });
    } catch (...) {
        // Unread, the save goes out again as it would have: nothing is dropped unseen.
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        return false;
    }
}

void resolveFailedSave(SyncEngine& engine, SyncEngineProtocol& syncEngine,
                       const ck::SyncEngineEvent::FailedRecordSave& failure,
                       const std::unordered_set<ck::RecordID>& unsaved, ChangesToAdd& changes) {
    // A refusal that names no record cannot be resolved; it is not dropped unseen either.
    if (!failure.record) return reportRefusal(failure.error);
    const ck::Record& record = *failure.record;
    const ck::CKError& error = failure.error;
    const int code = error.code();
    if (isTransientSendFailure(code)) return changes.saveRecord(record);
    switch (code) {
        case ck::CKErrorCode::permissionFailure: {
            const auto row = refusedRow(engine, record);
            if (!row) return reportRefusal(error);
            try {
                refetchAfterPermissionFailure(engine, record, row->primaryKey, *row->table);
            } catch (...) {
                foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
            }
            return;
        }
        case ck::CKErrorCode::unknownItem:
            // A repair brings the server nothing of the row's own: the record was deleted
            // after every write of the row had its answer, and the deletion, once fetched,
            // takes the row. Sent afresh, it would make the deleted record anew everywhere.
            if (engine.takeRepair(record.recordID()) && settleRefusedRepair(engine, record)) return;
            changes.saveRecord(record);
            forgetRefusedServerCopy(engine, record);
            return endRefusedLifeMovedBackInto(engine, record);
        case ck::CKErrorCode::serverRecordChanged: {
            const auto serverRecord = error.serverRecord();
            if (!serverRecord) return reportRefusal(error);
            if (mergeRefusedSaveServerRecord(engine, record, serverRecord))
                changes.saveRecord(record);
            return;
        }
        case ck::CKErrorCode::serverRejectedRequest:
            // A record sent without a change tag while the server already holds one (built
            // before an earlier save of it was confirmed) comes back with the server's copy:
            // merged, it gives the tag, and the row's unsent values go out again. Dropping
            // them would leave the row unlike the server for good, since a later fetch keeps
            // them without queuing a save.
            if (const auto serverRecord = error.serverRecord()) {
                if (!mergeRefusedSaveServerRecord(engine, record, serverRecord)) return;
                return requeueRejectedSave(engine, record, error, changes);
            }
            return resolveRejectedSave(engine, syncEngine, record, error, changes);
        case ck::CKErrorCode::batchRequestFailed:
            return changes.saveRecord(record);
        case ck::CKErrorCode::zoneNotFound:
            changes.database.push_back(
                ck::PendingDatabaseChange::saveZone(ck::RecordZone(record.recordID().zoneID())));
            if (!rowOutlivedRefusedSave(engine, record)) changes.saveRecord(record);
            return forgetRefusedServerCopy(engine, record);
        case ck::CKErrorCode::referenceViolation: {
            // Refused before the server took it: a record it never held did not reach it, and
            // a deletion of an earlier life of the name fetched late must not take the row.
            // One fetched while the save was out took it: the row comes back.
            forgetUnheldSave(engine, record);
            restoreRowOfRefusedSave(engine, record);
            // A parent the server lacks only because its own save has not gone through yet
            // (its zone was still to be made, say) was not deleted: the child goes out again
            // after it. Nor was one that lives on here whose life there another device ended:
            // the child waits for this device to hear how, rather than leave its list.
            if (record.parent() &&
                (parentSaveWaits(engine, syncEngine, record.parent()->recordID(), unsaved) ||
                 parentLivesOnHere(engine, record.parent()->recordID())))
                return changes.saveRecord(record);
            const auto row = refusedRow(engine, record);
            const ForeignKey* foreignKey =
                row ? engine.parentForeignKey(row->table->tableName()) : nullptr;
            if (!foreignKey) return reportRefusal(error);
            try {
                resetForeignKey(engine, *foreignKey, row->primaryKey, *row->table);
            } catch (...) {
                foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
            }
            return;
        }
        default:
            return reportRefusal(error);
    }
}

// Takes back the lives of `saved`, records whose save the server confirmed, that the user's
// move of their row back into their zone left kept with their deletion waiting (the zone
// trigger): the server took the row's save there, so that life holds the row's write and is
// the row's own; a deletion of it fetched from now on ends the row. One DELETE per record
// saved.
void takeBackLivesSavedOver(db::Database& db, std::span<const std::shared_ptr<ck::Record>> saved) {
    const std::string kept = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    const std::string metadata = sql::quoteIdentifier(kMetadataTableName);
    std::string rowLivesThere;
    for (const char* name : {"recordName", "zoneName", "ownerName"}) {
        rowLivesThere += " AND " + metadata + "." + sql::quoteIdentifier(name) + " = " + kept +
                         "." + sql::quoteIdentifier(name);
    }
    for (const auto& record : saved) {
        // Only the save handed over since the row came back: the late answer of one from
        // before says nothing of the row's write.
        if (!record || !isInFlightRecord(db, *record)) continue;
        executeStatement(
            db, sql::QueryFragment("DELETE FROM " + kept + " WHERE " + kept + "." +
                                   sql::quoteIdentifier(kDeletionDeferredColumn) +
                                   " AND (\"recordName\", \"zoneName\", \"ownerName\") = ")
                    .append(metadataRecordIDRowValue(record->recordID()))
                    .append(" AND EXISTS (SELECT 1 FROM " + metadata + " WHERE NOT " + metadata +
                            ".\"_isDeleted\"" + rowLivesThere + ")"));
    }
}

// Whether `recordID` is a life kept of a row that lives on in another zone here: a move left
// it, and its deletion is the move's, not the row's.
bool isKeptLifeOfLiveRow(db::Database& db, const ck::RecordID& recordID) {
    if (!fetchOneValue<std::int64_t>(db, selectKeptLife(recordID))) return false;
    const auto& metadata = SyncMetadata::tableDescription();
    return fetchOneValue<std::int64_t>(
               db, sql::Select(metadata)
                       .column(sql::QueryFragment("1"))
                       .where(findLiveMetadataByRecordName(recordID.recordName()))
                       .limit(1))
        .has_value();
}

// Whether a live row here takes itself out of `parentID`'s record by a save still to go through:
// the server copy it holds keeps it there, the row names another parent or none, dated after
// the copy dates its parent column (a later move back in by another device, merged, would
// name the parent again), and its save waits: queued (`savesWaiting`), or handed over and
// unanswered with the row out of that parent. A refusal of the parent's deletion for a child
// the server keeps in it then speaks of a server that has not had that save yet, which goes
// before or with the deletion sent again. Once that save lands, is refused for good, or a
// merge brings the parent back into the row, no row answers so, and the refusal settles as
// any other.
bool childLeavesByWaitingSave(db::Database& db, const ck::RecordID& parentID,
                              const WaitingSaves& savesWaiting) {
    const auto& metadata = SyncMetadata::tableDescription();
    const auto leaves = [&](const SyncMetadata& row, bool handedOver) {
        const auto& copy = row.lastKnownServerRecord;
        if (!copy || !copy->parent() || copy->parent()->recordID() != parentID) return false;
        const auto column = savesWaiting.parentColumns.find(row.id.recordType);
        const auto& copyFields = row._lastKnownServerRecordAllFields;
        if (column == savesWaiting.parentColumns.end() || !copyFields ||
            row.userModificationTime <= fieldModificationTime(*copyFields, column->second))
            return false;
        // A newer record of the row waits for its parent to be merged (kept as unsynced): the
        // copy no longer tells what the server holds of it.
        const ck::RecordID childID(row.recordName, ck::RecordZoneID(row.zoneName, row.ownerName));
        if (isUnsyncedRecordID(db, childID)) return false;
        if (!handedOver) return true;
        const auto& sent = row._inFlightRecord;
        return sent && (!sent->parent() || sent->parent()->recordID() != parentID);
    };
    const auto childrenThere = [&] {
        sql::Select select(metadata);
        select.where(findMetadataInZone(parentID.zoneID()))
            .where(sql::QueryFragment("NOT ").append(metadata.columnReference("_isDeleted")))
            .where(SyncMetadata::TableColumns::hasLastKnownServerRecord())
            .where(metadata.columnReference("parentRecordName")
                       .append(" IS NOT ")
                       .bind(parentID.recordName()));
        return select;
    };
    for (const auto& row : fetchAllTableRows<SyncMetadata>(
             db, childrenThere().where(SyncMetadata::TableColumns::hasInFlightRecord()))) {
        if (leaves(row, true)) return true;
    }
    std::vector<ck::RecordID> queued;
    for (const auto& recordID : savesWaiting.recordIDs) {
        if (recordID.zoneID() == parentID.zoneID()) queued.push_back(recordID);
    }
    bool found = false;
    forEachInListChunk(
        db, std::span<const ck::RecordID>(queued), kBindingsPerRecordID,
        [&](std::span<const ck::RecordID> chunk) {
            if (found) return;
            for (const auto& row : fetchAllTableRows<SyncMetadata>(
                     db, childrenThere().where(findMetadataByRecordIDs(chunk)))) {
                if (leaves(row, false)) found = true;
            }
        },
        3);
    return found;
}

// The records of `recordIDs` whose rows were deleted here after they left those zones: the
// rows' all-fields copies of those lives go to the deletion memory, and a row left with no life
// (none reached in its zone, none kept elsewhere) goes, its record gone from every zone.
void settleLivesLeft(db::Database& db, std::span<const ck::RecordID> recordIDs,
                     std::vector<DeletedCopy>& copies) {
    const auto& metadata = SyncMetadata::tableDescription();
    const std::unordered_set<ck::RecordID> gone(recordIDs.begin(), recordIDs.end());
    forEachInListChunk(db, recordIDs, 1, [&](std::span<const ck::RecordID> chunk) {
        sql::QueryFragment names = metadata.columnReference("recordName").append(" IN (");
        for (std::size_t i = 0; i < chunk.size(); ++i)
            names.append(i == 0 ? "" : ", ").bind(chunk[i].recordName());
        names.append(") AND ").append(metadata.columnReference("_isDeleted"));
        sql::Select select(metadata);
        select.column(metadata.columnReference("_lastKnownServerRecordAllFields"))
            .where(names)
            .where(sql::QueryFragment("NOT ").append(
                SyncMetadata::TableColumns::hasLastKnownServerRecord()));
        for (auto& copy : fetchAllMetadataAllFieldsRecords(db, select)) {
            if (copy && gone.contains(copy->recordID())) copies.push_back({std::move(copy)});
        }
        executeStatement(db, sql::Delete(metadata)
                                 .where(names)
                                 .where(sql::QueryFragment("NOT ").append(
                                     SyncMetadata::TableColumns::reachedServer()))
                                 .where(sql::QueryFragment("NOT ").append(
                                     SyncMetadata::TableColumns::hasKeptLife())));
    });
}

// Of `recordIDs`, those a fetch asked of the server again while their deletion was out: on the
// unsynced list and still kept as lives. One SELECT per chunk of IDs.
std::unordered_set<ck::RecordID> askedWhileDeletionOut(db::Database& db,
                                                       std::span<const ck::RecordID> recordIDs) {
    const auto& unsynced = UnsyncedRecordID::tableDescription();
    std::unordered_set<ck::RecordID> asked;
    forEachInListChunk(db, recordIDs, kBindingsPerRecordID,
                       [&](std::span<const ck::RecordID> chunk) {
                           sql::Select select = UnsyncedRecordID::selectAll();
                           select.where(UnsyncedRecordID::findAll(chunk))
                               .where(isKeptLife(unsynced.qualifier().sql()));
                           for (const auto& id : fetchAllValues<UnsyncedRecordID>(db, select))
                               asked.insert(id.recordID());
                       });
    return asked;
}

}  // namespace

bool isTransientSendFailure(int code) {
    switch (code) {
        case ck::CKErrorCode::networkUnavailable:
        case ck::CKErrorCode::networkFailure:
        case ck::CKErrorCode::serviceUnavailable:
        case ck::CKErrorCode::requestRateLimited:
        case ck::CKErrorCode::notAuthenticated:
        case ck::CKErrorCode::operationCancelled:
        case ck::CKErrorCode::zoneBusy:
        case ck::CKErrorCode::limitExceeded:
        case ck::CKErrorCode::serverResponseLost:
        case ck::CKErrorCode::accountTemporarilyUnavailable:
            return true;
        default:
            return false;
    }
}

std::optional<RefusedRow> refusedRow(const SyncEngine& engine, const ck::Record& record) {
    const std::string& name = record.recordID().recordName();
    const auto colon = name.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const auto table = engine.tablesByName().find(record.recordType());
    if (table == engine.tablesByName().end()) return std::nullopt;
    return RefusedRow{name.substr(0, colon), &table->second};
}

DeletionOutcome failedRecordDeletesWrite(
    db::Database& db, const std::vector<ck::RecordID>& deletedRecordIDs,
    const foundation::OrderedMap<ck::RecordID, ck::CKError>& failedRecordDeletes,
    const std::unordered_set<ck::RecordID>& queuedAgain, const WaitingSaves& savesWaiting) {
    // Every deletion whose outcome is final: a re-queued one keeps its metadata, so that it
    // is queued again at the next start should the process end before it is sent.
    std::vector<ck::RecordID> settled = deletedRecordIDs;
    // The records the server no longer has: nothing of theirs is left to fetch again, though
    // a record kept as unsynced (its fetch refused by a foreign key, then its row deleted
    // here) would otherwise wait for a fetch that changes something else.
    std::vector<ck::RecordID> gone = deletedRecordIDs;
    DeletionOutcome outcome;
    for (const auto& [recordID, error] : failedRecordDeletes) {
        const int code = error.code();
        const auto deletion = ck::PendingRecordZoneChange::deleteRecord(recordID);
        if (code == ck::CKErrorCode::batchRequestFailed || isTransientSendFailure(code)) {
            outcome.requeued.push_back(deletion);
            continue;
        }
        if (code == ck::CKErrorCode::referenceViolation &&
            (isKeptLifeOfLiveRow(db, recordID) ||
             childLeavesByWaitingSave(db, recordID, savesWaiting))) {
            // A child there still names the life a move left (a device that has not heard of
            // the move yet). The server keeps it as it was, and the row lives on where it
            // moved: nothing of it is to be fetched back, and merged as another device's
            // record it would cost the row its own life where it lives. The life stays kept
            // and its deletion goes out again, until that child has followed the move.
            // Nor is a record to be fetched back whose child there is this device's own,
            // taken out by a save still to go through: fetched back, it would stay, empty,
            // once that save lands.
            outcome.requeued.push_back(deletion);
            continue;
        }
        settled.push_back(recordID);
        if (code == ck::CKErrorCode::referenceViolation) {
            executeStatement(db, UnsyncedRecordID::insert(recordID));
            outcome.refetched.push_back(deletion);
            outcome.kept.push_back(recordID);
        } else if (code == ck::CKErrorCode::unknownItem || code == ck::CKErrorCode::zoneNotFound) {
            gone.push_back(recordID);
        } else {
            reportRefusal(error);
            outcome.kept.push_back(recordID);
        }
    }
    // A life whose deletion was out when a fetch brought a record of it was kept as unsynced
    // (the merge drops such a record while the life is kept): the server may have applied the
    // deletion before that record was saved, and holds a newer life then. Asked once more now
    // that the deletion is answered, the server tells which: gone, or a life to merge.
    const auto askedWhileOut = askedWhileDeletionOut(db, gone);
    std::vector<ck::RecordID> noLongerAsked;
    for (const auto& recordID : gone) {
        if (askedWhileOut.contains(recordID)) {
            outcome.asksAgain = true;
        } else {
            noLongerAsked.push_back(recordID);
        }
    }
    deleteUnsyncedRecordIDs(db, noLongerAsked);
    // A deletion queued again since it was sent is this device's word on a life it heard of
    // after the send: a merge that kept its row elsewhere over a record the server took there
    // since. The answer speaks of the server as the send found it and ends nothing of that
    // life; the deletion queued goes out, and its own answer ends it. Were the life forgotten
    // now, the send would withdraw that deletion and the server would keep the record for
    // good, which this device no longer holds nor fetches again.
    const auto endedHere = [&](const std::vector<ck::RecordID>& recordIDs) {
        std::vector<ck::RecordID> ended;
        for (const auto& recordID : recordIDs) {
            if (!queuedAgain.contains(recordID)) ended.push_back(recordID);
        }
        return ended;
    };
    const std::vector<ck::RecordID> goneHere = endedHere(gone);
    std::vector<DeletedCopy> livesLeft = copiesOfLivesLeft(db, goneHere);
    forgetKeptLives(db, endedHere(settled));
    endServerLives(db, goneHere);
    // A row inserted again since its deletion was queued has live metadata and keeps it.
    const auto isDeleted = SyncMetadata::tableDescription().columnReference("_isDeleted");
    // Only a record the server no longer has is deleted: one whose deletion was refused for a
    // reference stays there, and is fetched again.
    outcome.deleted = lastKnownCopies(db, gone, isDeleted);
    settleLivesLeft(db, gone, outcome.deleted);
    std::move(livesLeft.begin(), livesLeft.end(), std::back_inserter(outcome.deleted));
    deleteMetadataOfRecordIDs(db, settled, isDeleted);
    return outcome;
}

void handleSentRecordZoneChanges(
    SyncEngine& engine, const std::vector<std::shared_ptr<ck::Record>>& savedRecords,
    const std::vector<ck::SyncEngineEvent::FailedRecordSave>& failedRecordSaves,
    const std::vector<ck::RecordID>& deletedRecordIDs,
    const foundation::OrderedMap<ck::RecordID, ck::CKError>& failedRecordDeletes,
    SyncEngineProtocol& syncEngine) {
    if (!savedRecords.empty()) {
        try {
            engine.userDatabase().write(
                [&](db::Database& db) { takeBackLivesSavedOver(db, savedRecords); });
        } catch (...) {
            foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        }
    }

    for (const auto& record : savedRecords) {
        // A confirmed save has done its repair.
        if (record) engine.markRepair(record->recordID(), false);
        // The late result of a save of a life deleted here since is no news of the row made
        // again with its key: it passes the deletion memory as a fetched record does.
        if (record && engine.deletedRecords().judge(*record) == DeletedRecords::Verdict::madeAnew) {
            adoptNewerServerRecord(engine, *record, InFlightRecord::confirmed);
        }
    }

    ChangesToAdd changes;
    std::unordered_set<ck::RecordID> unsaved;
    for (const auto& failure : failedRecordSaves) {
        if (failure.record) unsaved.insert(failure.record->recordID());
    }
    for (const auto& failure : failedRecordSaves) {
        resolveFailedSave(engine, syncEngine, failure, unsaved, changes);
    }

    const auto state = syncEngine.state();
    // The deletions answered here that are pending again: queued since the send took them.
    std::unordered_set<ck::RecordID> answered(deletedRecordIDs.begin(), deletedRecordIDs.end());
    for (const auto& [recordID, error] : failedRecordDeletes) answered.insert(recordID);
    std::unordered_set<ck::RecordID> queuedAgain;
    WaitingSaves savesWaiting;
    if (!failedRecordDeletes.empty()) {
        for (const auto& change : changes.recordZone)
            savesWaiting.recordIDs.insert(change.recordID());
        for (const auto& [recordType, table] : engine.tablesByName()) {
            if (const ForeignKey* foreignKey = engine.parentForeignKey(table.tableName()))
                savesWaiting.parentColumns.emplace(recordType, foreignKey->from);
        }
    }
    if (!answered.empty()) {
        for (const auto& change : state->pendingRecordZoneChanges()) {
            if (change.kind() == ck::PendingRecordZoneChange::Kind::deleteRecord &&
                answered.contains(change.recordID()))
                queuedAgain.insert(change.recordID());
            if (change.kind() == ck::PendingRecordZoneChange::Kind::saveRecord &&
                !failedRecordDeletes.empty())
                savesWaiting.recordIDs.insert(change.recordID());
        }
    }
    // The state learns of the write only once it has committed: a deletion taken off for a
    // re-fetch that never got its unsynced row would be neither pending nor kept.
    std::optional<DeletionOutcome> outcome;
    try {
        outcome = engine.userDatabase().write([&](db::Database& db) {
            return failedRecordDeletesWrite(db, deletedRecordIDs, failedRecordDeletes, queuedAgain,
                                            savesWaiting);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
    if (outcome) {
        rememberDeletions(engine, outcome->deleted);
        // The server refused to delete the life it holds: an earlier deletion of the key,
        // confirmed late, may have been remembered with that life's copy.
        for (const auto& recordID : outcome->kept) engine.deletedRecords().forget(recordID);
        if (!outcome->requeued.empty()) state->add(outcome->requeued);
        if (!outcome->refetched.empty()) state->remove(outcome->refetched);
        if (!outcome->refetched.empty() || outcome->asksAgain)
            handleFetchedRecordZoneChanges(engine, {}, {}, syncEngine);
    } else if (!failedRecordDeletes.empty()) {
        // Nothing of the write stayed: every refused deletion waits for the next send, its
        // metadata still marked deleted.
        std::vector<ck::PendingRecordZoneChange> putBack;
        for (const auto& [recordID, error] : failedRecordDeletes) {
            putBack.push_back(ck::PendingRecordZoneChange::deleteRecord(recordID));
        }
        state->add(putBack);
    }

    state->add(changes.database);
    state->add(changes.recordZone);
}

}  // namespace tessmoor
