#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneChangeBatch.h"
#include "platform/cloudkit/SendChangesContext.h"
#include "platform/cloudkit/Share.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/db/Database.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "tessmoor/engine/SchemaValidation.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/metadata/SyncMetadata.h"

// The batches a sync engine sends: its pending record changes that the send admits, every
// deletion before every save, deletions children first and saves parents first, handed to
// the engine's batch constructor with a provider that builds each saved row's record.
// Children go before their parents when deleted and after them when saved, so the server
// never holds a child whose parent it lacks.
//
// A change whose record name names no synchronized table (no ":", nothing after the last
// ":", or a table that is not synchronized) has no place in the table order; it goes after
// the changes of its kind that have one, so the ordering stays a strict weak ordering
// whatever the names, and the stable sort keeps such changes in the state's order.
//
// Nothing here throws to the engine that asks: database failures are reported as "Tessmoor
// CloudKit Failure" with the error, and the request goes on as described. No lock is held
// across a database or state call.
namespace tessmoor {

class SyncEngine;

// The next batch of `syncEngine` for the send `context`; only its options play a part.
std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
    SyncEngine& engine, const ck::SendChangesContext& context, SyncEngineProtocol& syncEngine);

// The next batch of `syncEngine` for a send with `options`: the changes of
// pendingChangesToSend, none when there are none, stably sorted by comparePendingChanges (but
// a move's deletion, of a record name the same changes save in another zone, after every
// save: the row's save is then handed over no later than the deletion of the life it left)
// and handed whole to the engine's batch constructor with provideRecord (without its adoption) as
// the record provider. Between the batches of one send in the private database the sorted
// changes are kept, and a batch lists them again only when the state has changed in another
// way than the last batch's changes leaving it, so a whole send costs each change once. The records
// of the batch are then adopted in one write (adoptNewerServerRecords): a record whose adoption
// fails is reported and still sent.
std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
    SyncEngine& engine, const ck::SendChangesOptions& options, SyncEngineProtocol& syncEngine);

// The pending changes of `syncEngine` that `options` admit, in the state's order, prepared
// for sending: the deletions that speak of no life on the server (deletionsOfNoServerLife) are
// withdrawn, and in the shared database so are the deletions below a shared root that is
// itself being deleted (the share goes with its root); the metadata rows of the withdrawn
// ones that are still marked deleted are deleted in one write. The metadata of a deletion that is
// sent stays until its result (handleSentRecordZoneChanges). Nothing admitted: no read, no write.
std::vector<ck::PendingRecordZoneChange> pendingChangesToSend(SyncEngine& engine,
                                                              const ck::SendChangesOptions& options,
                                                              SyncEngineProtocol& syncEngine);

// Whether `lhs` goes before `rhs` in a batch: a deletion before a save; saves by ascending
// table position, deletions by descending; a change without a position counts as the
// largest position among saves and as the smallest among deletions. Changes of one table
// compare equal.
bool comparePendingChanges(const TablesByOrder& tablesByOrder,
                           const ck::PendingRecordZoneChange& lhs,
                           const ck::PendingRecordZoneChange& rhs);

// The table part of a record name: the text after its last ":"; none for a name without
// ":" or ending in it. A view into `recordID`'s name.
std::optional<std::string_view> recordTableName(const ck::RecordID& recordID);

// The record to send for the pending save of `recordID`: its metadata row read from the
// metadatabase, its table looked up by the row's record type, then buildRecord. No row, a
// failed read or a table no longer synchronized withdraws the save from `syncEngine`'s
// state and gives no record. A stored all-fields copy that does not decode is reported and
// the record is built new from the row, so the change is still sent. The metadata then adopts
// the record (adoptNewerServerRecord). Never throws.
std::shared_ptr<ck::Record> provideRecord(SyncEngine& engine, const ck::RecordID& recordID,
                                          SyncEngineProtocol& syncEngine);

// The metadata row of a pending save and the decoded all-fields copy of its last known
// server record (null when it has none, or when the copy does not decode).
struct ProvidedMetadata {
    SyncMetadata metadata;
    std::shared_ptr<ck::Record> allFields;
};

// The first metadata row that matches `recordID`, with its all-fields copy, or none. A copy
// that does not decode is reported and left out; other failures are thrown.
std::optional<ProvidedMetadata> provideRecordReadMetadata(db::Database& db,
                                                          const ck::RecordID& recordID);

// The IDs among `recordIDs`, pending deletions, of a life that never reached the server or lives
// again: whose metadata row never reached the server in its zone
// (SyncMetadata::TableColumns::reachedServer) while no life of its record waits for its deletion
// in another zone (SyncMetadata::TableColumns::hasKeptLife: such a row may have had a life here
// too, and its deletion goes out), or is not marked deleted (a row deleted here and then taken
// again as a new row from a fetched record of its key); or whose record's metadata
// row lives in another zone while no life of the ID is kept (kMovedRecordDeletionsTableName):
// a move's deletion of a life that never reached the server, or that a fetched deletion ended;
// or kept with its deletion waiting for the row (kDeletionDeferredColumn).
// IDs without any metadata row of their record (a row deleted after it left the zone, whose
// kept life waits for this deletion) are not among them, unless no life of the ID is kept and
// the record is asked of the server again (kUnsyncedRecordIDsTableName): a life that a child
// left only to follow its parent here, whose row a fetched deletion then took, is another
// device's record (deleteRowsOfRecordIDs). Three SELECTs per chunk of IDs the connection can
// bind. Throws the database's errors.
std::vector<ck::RecordID> deletionsOfNoServerLife(db::Database& db,
                                                  std::span<const ck::RecordID> recordIDs);

// What the shared database's withdrawal reads about the pending deletions.
struct PendingDeletionRoots {
    // The shares of the metadata rows of the deletions that hold one, in row order.
    std::vector<std::shared_ptr<ck::Share>> shares;
    // (last known server record, its root's last known server record) of every deleted
    // root and every record below it, in row order; either may be null.
    std::vector<std::pair<std::shared_ptr<ck::Record>, std::shared_ptr<ck::Record>>>
        recordsWithRoots;
};

// Both reads, each run once per chunk of IDs that the connection can bind. Throws database
// and decoding errors.
PendingDeletionRoots pendingChangesToSendReadMetadata(db::Database& db,
                                                      std::span<const ck::RecordID> deletionIDs);

// The recursive clause "recordWithRoots" started at the deleted roots among `deletionIDs`.
sql::QueryFragment recordWithRootsQuery(std::span<const ck::RecordID> deletionIDs);

// Runs `select` (over "recordWithRoots") with `commonTableExpression` before it and reads
// its two archive columns per row as records (null for NULL).
std::vector<std::pair<std::shared_ptr<ck::Record>, std::shared_ptr<ck::Record>>>
fetchRecordsWithRoots(db::Database& db, const sql::QueryFragment& commonTableExpression,
                      const sql::Select& select);

// One write on the engine's user database that deletes the metadata rows of `deletionIDs`
// that are still marked deleted: a row revived by a local insert since the deletion was
// queued keeps its metadata and with it its new save. Nothing for no IDs. Throws the
// database's errors.
void deleteMetadataOfPendingDeletions(SyncEngine& engine,
                                      std::span<const ck::RecordID> deletionIDs);

}  // namespace tessmoor
