#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/Database.h"
#include "platform/foundation/Date.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/exchange/TableOrder.h"

namespace tessmoor {

class SyncEngine;
class SyncEngineProtocol;

// Brings the local tables in line with one fetch of a record zone that `syncEngine`
// delivered. Strictly one step after the other:
//
//  1. Deletions, children's tables first, one write per record type: rows of a synchronized
//     table whose life reached the server (SyncMetadata::TableColumns::reachedServer) go with
//     their metadata (a row made here and never handed to a send is not that life), and the engine
//     remembers their deletion (deleteRowsLocally); a deleted share is detached from the metadata
//     row of the record it shared, which takes that record, fetched again from the database of its
//     zone, as its server copy; records of any other type lose their metadata rows only.
//  2. The event's records that are copies of records deleted here (answered by the server
//     before their deletion, DeletedRecords::judge) are dropped; those the memory cannot tell
//     from a record sent afresh since are kept as unsynced (one write), so that what the
//     server holds of them now is fetched, and their deletion is forgotten once it is. The
//     records kept as unsynced are fetched again (refetchRecords).
//  3. The fetched records and the re-fetched ones, parents first, are merged in one write
//     (upsertFetchedRecords), also when there are none.
//  4. The shares and share references met by the merge are stored (applyShares).
//
// Never throws: the failure of a step or of one item is reported as "Tessmoor CloudKit
// Failure" with the error (never a cancellation) and the handling goes on; a failed re-fetch
// merges the event's records alone, a failed merge write stores no share.
void handleFetchedRecordZoneChanges(SyncEngine& engine,
                                    const std::vector<std::shared_ptr<ck::Record>>& modifications,
                                    const std::vector<RecordDeletion>& deletions,
                                    SyncEngineProtocol& syncEngine);

// What an engine's fetch pass that brought nothing new, or a start, does for the records kept
// as unsynced in `syncEngine`'s database: when there are any, they are asked of the server and
// merged as the handling of an empty fetch does (handleFetchedRecordZoneChanges), so that an
// ask that failed is repeated once the server answers. With none kept, one read and nothing
// else. Never throws; a failure is reported as there.
void askAgainForUnsyncedRecords(SyncEngine& engine, SyncEngineProtocol& syncEngine);

// Deletes the rows of `table` that belong to `recordIDs`, in one write with the synchronizing
// flag set, so that the deletions are not sent back; the capture triggers remove their
// metadata. Once the write has committed, the deletions of the records whose server copy the
// metadata held are remembered (rememberDeletions), and so is each row the write deleted, as a
// send of it would carry it (rowsOfRecordIDs, DeletedRecords::rememberRowOfFetchedDeletion): a
// move's deletion takes writes of the row that only this device holds now, to be merged into the
// moved record when it comes; so are the rows of private tables the cascade takes from such a
// row (DeletedRecords::rememberChildrenOfFetchedDeletion), to be made again with it. Rows that
// go with them by ON DELETE CASCADE and that the server still has are deleted there too
// (deleteRowsKeepingCascadedDeletions). A row the write deleted whose life there was no more
// than a save handed over without a change tag, still unanswered, is kept as well
// (DeletedRecords::rememberRowOfUnansweredSave), until that save's answer: a refusal that says
// the server never took the save makes it again (restoreRowOfRefusedSave). Before the write, a
// row in the zone of one of `recordIDs` that never reached the server there and whose
// all-fields copy is of its record's life in another zone (this device moved it in, unsent) is
// found in one more write; for each,
// the server is asked for the record in both zones, one request each. When both answer that
// the record (or its zone) is gone, the write also deletes that row, unless a write of it came
// since it was found (its metadata time changed), ends the life it left (endServerLives) and
// remembers that life's copy as deleted. A failed ask leaves the row. A failure is reported,
// never thrown.
void deleteRowsLocally(SyncEngine& engine, std::span<const ck::RecordID> recordIDs,
                       const SynchronizableTable& table);

// The body of that write: deletes the rows of `table` whose primary key the metadata rows of
// `recordIDs` hold, of those rows only the ones whose life reached the server
// (SyncMetadata::TableColumns::reachedServer; a row made here and never handed to a send stays,
// its save pending), keeping the deletions of rows cascaded from them that reached the server;
// then ends those lives (endServerLives: a kept one is forgotten, a row left in such a zone
// counts its life there as ended); then the unsynced-ID rows of `recordIDs`, each a statement
// per chunk of IDs the connection can bind. A row that went while it held no more than a copy
// of its record's life kept in another zone (a merge put a fetched child where its parent lives
// here, and no write of this device's followed) leaves that life standing: it is no longer kept,
// and the record is asked of the server again (kUnsyncedRecordIDsTableName). Throws the
// database's errors.
void deleteRowsOfRecordIDs(const SyncEngine& engine, db::Database& db,
                           std::span<const ck::RecordID> recordIDs,
                           const SynchronizableTable& table);

// The rows of `table` that the metadata rows of `recordIDs` name, each as the record a send of
// it would carry (recordOfRow): the row's values over its server copy, each column with its
// time. Metadata rows without a table row give nothing. Throws the database's errors.
std::vector<std::shared_ptr<ck::Record>> rowsOfRecordIDs(const SyncEngine& engine, db::Database& db,
                                                         std::span<const ck::RecordID> recordIDs,
                                                         const SynchronizableTable& table);

// The last copy known here of a record deleted here, with all its fields.
struct DeletedCopy {
    std::shared_ptr<ck::Record> copy;
};

// The server copies the metadata rows of `recordIDs` hold; rows without a copy, or not
// matching `alsoWhere` (unless it is empty), give nothing. One SELECT per chunk of IDs the
// connection can bind. Throws the database's and the decoding errors.
std::vector<DeletedCopy> lastKnownCopies(db::Database& db, std::span<const ck::RecordID> recordIDs,
                                         const sql::QueryFragment& alsoWhere = {});

// What tells the copies of the lives of `recordIDs` that a move left, whose rows live on in
// another zone or were deleted there since, once those lives ended (their deletion confirmed
// or fetched): a fetch answered before and handled late may bring a copy of such a life,
// after the row is gone too, and only the deletion memory tells it from a record made anew
// there; a deleted row's own deletion is remembered for the zone it lives in alone. The row's
// all-fields copy stands for the life left, under its record ID: it holds the row's writes up
// to the move with their times, and when dated, the server dated it before the life ended, so
// that any record of the life left made since is dated later. Read before the kept lives are
// forgotten. Throws the database's and the decoding errors.
std::vector<DeletedCopy> copiesOfLivesLeft(db::Database& db,
                                           std::span<const ck::RecordID> recordIDs);

// Remembers `copies` among the engine's deleted records (SyncEngine::deletedRecords).
void rememberDeletions(SyncEngine& engine, std::span<const DeletedCopy> copies);

// The record that a stored share shares, as its metadata row names it.
struct RootMetadataOfShare {
    std::shared_ptr<ck::Share> share;
    std::string recordName;
    std::string zoneName;
    std::string ownerName;

    ck::RecordID recordID() const;
};

// The first metadata row, in the order the database gives them, whose stored share has the
// record ID `shareRecordID`; none when no row has it. Every shared row's share is decoded to
// compare. Throws the database's and the decoding errors.
std::optional<RootMetadataOfShare> findRootMetadataOfShare(db::Database& db,
                                                           const ck::RecordID& shareRecordID);

// The metadata row of the record ID (recordName, zoneName, ownerName) takes `serverRecord` as
// its server copy (setServerRecordColumns) and forgets its share. Throws the database's errors.
void clearShareInMetadata(db::Database& db, const std::string& recordName,
                          const std::string& zoneName, const std::string& ownerName,
                          const ck::Record& serverRecord);

}  // namespace tessmoor
