#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/db/Database.h"
#include "tessmoor/exchange/FetchedShares.h"
#include "tessmoor/exchange/StatementCache.h"

namespace tessmoor {

class ResultError;
class SyncEngine;
class SyncEngineProtocol;

// The server has no such record, nor will have: neither the record nor its zone is there.
bool isGone(const ResultError& error);

// The most record IDs one re-fetch request asks the server for.
inline constexpr std::size_t kRefetchChunkSize = 150;

// The records whose earlier merge failed on a missing parent, fetched again so that they
// merge with the batch `modifications` that `syncEngine` delivered. Only the unsynced IDs of
// `syncEngine`'s database take part (see isRecordIDOfScope): another database's answer for
// them would be wrong.
//
//  1. One write reads the unsynced IDs; those among the batch's record IDs have arrived and
//     are deleted in one more write (none: no write).
//  2. The rest, in table order, parents first, are fetched in chunks of kRefetchChunkSize
//     from `syncEngine`'s database, one request after the other. A record joins the result;
//     unknownItem or zoneNotFound (the record, or its whole zone, is gone) deletes its ID in a
//     write of its own; any other per-record error leaves the ID for the next batch.
//
// Returns the records of all chunks, chunk after chunk. An error of a write or of a request
// ends the operation with that error; writes already made stay.
std::vector<std::shared_ptr<ck::Record>> refetchRecords(
    SyncEngine& engine, const std::vector<std::shared_ptr<ck::Record>>& modifications,
    SyncEngineProtocol& syncEngine);

// Merges `records` one by one in the given order inside the caller's write transaction: a
// share is not merged but collected; any other record is merged with
// upsertFromServerRecordReportingErrors (force false) and then its share reference, when it
// has one, is collected whether the merge succeeded or not. Returns what was collected, in
// order; never throws, except that a transaction SQLite has ended by itself is thrown (see
// upsertFromServerRecordReportingErrors).
std::vector<ShareOrReference> upsertFetchedRecords(
    SyncEngine& engine, db::Database& db, const std::vector<std::shared_ptr<ck::Record>>& records);

// upsertFromServerRecord inside a savepoint of its own: an error rolls the record's writes
// back to the savepoint (the metadata row included, so no server copy is claimed for a row
// that was not written), is reported as "Tessmoor CloudKit Failure" with the error (never a
// cancellation), and the caller's transaction goes on with its next record. Only when the
// rollback itself fails (SQLite has already rolled the whole transaction back, as it does on
// some I/O and memory errors) is that failure thrown: the transaction is gone, and the
// caller's write must fail as a whole. Returns what upsertFromServerRecord returns, and true
// when the record's writes were rolled back: the row kept whatever it held. A given `repairs`
// is set as upsertFromServerRecord sets it, and false when the writes were rolled back.
bool upsertFromServerRecordReportingErrors(SyncEngine& engine,
                                           const std::shared_ptr<ck::Record>& record, bool force,
                                           db::Database& db, bool* repairs = nullptr);

// The same, its statements through `statements`, which a batch of records shares.
bool upsertFromServerRecordReportingErrors(SyncEngine& engine,
                                           const std::shared_ptr<ck::Record>& record, bool force,
                                           StatementCache& statements, bool* repairs = nullptr);

}  // namespace tessmoor
