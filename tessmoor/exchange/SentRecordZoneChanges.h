#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/SyncEngineStateProtocol.h"
#include "platform/db/Database.h"
#include "platform/foundation/OrderedMap.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/exchange/FetchedRecordZoneChanges.h"

namespace tessmoor {

class SyncEngine;
class SyncEngineProtocol;

// The codes after which the platform's own engine keeps a change pending and sends it again
// later: the server was out of reach, busy, or asked us to slow down.
bool isTransientSendFailure(int code);

// The row a refused record stands for: the key is the record name's text before its last
// ":" (a key may hold ":" itself), the table is found by the record's type, never by the
// name. None for a name without a key or a type that is not a synchronized table.
struct RefusedRow {
    std::string primaryKey;
    const SynchronizableTable* table;
};
std::optional<RefusedRow> refusedRow(const SyncEngine& engine, const ck::Record& record);

// Handles what `syncEngine` reports after sending a batch. Strictly one step after the other:
//
//  1. Each saved record becomes its metadata row's server copy when it is newer
//     (adoptNewerServerRecord), unless it may be a copy of a record deleted here
//     (DeletedRecords::judge): the late result of a save of a life deleted since, whose key
//     a row made again may hold now.
//  2. Each refused save, in list order, is resolved by its code: 10 fetches the record from
//     the shared database again, 11 forgets the server copy and sends the record again, 14
//     merges the server's copy the error carries and sends again, 15 does the same with the
//     copy it carries or else with the copy fetched from the delivering engine's database (a
//     record it no longer has resolves as 11; a failed fetch is reported and the save is
//     sent again); after a merge, only a record whose next send presents another change tag
//     than the refused one is sent again, any other is reported (requeued by the row's next
//     change alone), 22 and the transient codes send again, 26 saves the record's own zone and
//     sends again with the server copy forgotten, 31 resets the row's only foreign key as a local
//     change. Whatever cannot be resolved so (another code, 14 without the server's copy, 10 and 31
//     without a row or with another number of foreign keys) is reported as "Tessmoor
//     CloudKit Failure" with its error: no refusal passes unseen.
//  3. The deletions are resolved in one write (failedRecordDeletesWrite).
//  4. After it commits, the records whose metadata it deleted are remembered as deleted
//     (rememberDeletions) and the memory of each deletion refused for good is forgotten (the
//     server keeps that life), the deletions to send again go back to the state; when it kept a
//     record ID as unsynced, that deletion is taken off and the unsynced records are fetched
//     again (handleFetchedRecordZoneChanges with nothing of its own), as they are when it
//     kept one that a fetch put there while its deletion was out. When it fails, every refused
//     deletion goes back to the state.
//  5. Always, and last: the zones to save, then the records to save, go to the engine's state.
//
// Never throws: each failure is reported and the handling goes on.
void handleSentRecordZoneChanges(
    SyncEngine& engine, const std::vector<std::shared_ptr<ck::Record>>& savedRecords,
    const std::vector<ck::SyncEngineEvent::FailedRecordSave>& failedRecordSaves,
    const std::vector<ck::RecordID>& deletedRecordIDs,
    const foundation::OrderedMap<ck::RecordID, ck::CKError>& failedRecordDeletes,
    SyncEngineProtocol& syncEngine);

// What the write of step 3 leaves for the engine's state once it has committed.
struct DeletionOutcome {
    // Refused with 22 or a transient code, or with 31 while the child it names is still to
    // follow a move or leave by a save of this device's: put back to be sent again.
    std::vector<ck::PendingRecordZoneChange> requeued;
    // Refused with 31: taken off the state, their records kept as unsynced and fetched again.
    std::vector<ck::PendingRecordZoneChange> refetched;
    // The server copies of the records now gone whose metadata went: remembered as deleted.
    std::vector<DeletedCopy> deleted;
    // Refused for good (31 and the reported codes): the server keeps a life of the key, which
    // the deletion memory must not take for a deleted one.
    std::vector<ck::RecordID> kept;
    // A record gone by this answer stays unsynced, to be fetched again, when a fetch brought
    // a record of its kept life while the deletion was out.
    bool asksAgain = false;
};

// This device's saves still to go through when an answer arrives (queued, or queued again by
// the answer's refusals), and the column each table's rows name their parent by, by record
// type, for the tables that have a parent.
struct WaitingSaves {
    std::unordered_set<ck::RecordID> recordIDs;
    std::unordered_map<std::string, std::string> parentColumns;
};

// The body of the write of step 3. The refused deletions in the map's order: 22 and the
// transient codes are to be put back; 31 keeps the record ID as unsynced (once; an ID
// already kept is no error) and is to be taken off the state and fetched again, but for a
// kept life of a row living on elsewhere, or a record a child here leaves by a save of
// `savesWaiting` or one handed over and unanswered (both put back); 11 and 26
// mean the record is gone already; any other code is reported. The records now gone (the
// confirmed deletions, 11 and 26) are no longer kept as unsynced, but for a kept life that a
// fetch put there while its deletion was out (`asksAgain`: the handler asks for it once more),
// and every settled deletion (all but those put back) is no longer kept as the deletion of a
// moved record, unless it is one of `queuedAgain` (pending again since the send: its life stays
// kept). Then the metadata rows still marked deleted of the confirmed deletions and of every
// refused one not put back are deleted, the server copies of those now gone read first
// (lastKnownCopies): until then a deletion cut short is queued again at the next start. Touches
// no state: the handler applies the outcome after COMMIT, and when the write fails puts every
// refused deletion back instead. Throws the database's errors.
DeletionOutcome failedRecordDeletesWrite(
    db::Database& db, const std::vector<ck::RecordID>& deletedRecordIDs,
    const foundation::OrderedMap<ck::RecordID, ck::CKError>& failedRecordDeletes,
    const std::unordered_set<ck::RecordID>& queuedAgain, const WaitingSaves& savesWaiting);

}  // namespace tessmoor
