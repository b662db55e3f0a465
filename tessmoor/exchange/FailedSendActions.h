#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/Record.h"
#include "platform/db/Database.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/schema/ForeignKey.h"

// What the handling of a sent batch does about a save the server refused. Each action writes
// the user database in at most one transaction of its own.
namespace tessmoor {

class SyncEngine;

// Forgets the server copy of the record's metadata row (both archives NULL; zone, owner and
// time kept), so that the next send builds the record afresh. The flag is set: nothing is
// queued. A failure is reported as "Tessmoor CloudKit Failure" with the error, never thrown.
void clearLastKnownServerRecord(SyncEngine& engine, const ck::Record& record);

// The body of that write. No metadata row: nothing changes. Throws the database's errors.
void clearLastKnownServerRecordWrite(db::Database& db, const ck::Record& record);

// clearLastKnownServerRecord for `record`, a save refused for a record or zone the server
// lacked, unless the row's copy has another change tag than `record`: the server has answered
// a later send or fetch since `record` was built (a confirmed save of the record made anew),
// and that copy is what tells the row's unsent edits from the server's values. The copy
// forgotten is kept in the engine's DeletedRecords, as a deleted one is. When that copy was of
// a life the server held, the lives the row left whose deletion waited for it
// (kDeletionDeferredColumn) are no longer kept. Reported and never thrown as that is.
void forgetRefusedServerCopy(SyncEngine& engine, const ck::Record& record);

// The body of that write; returns the copy forgotten (its system fields), null when none was.
// Throws the database's errors.
std::shared_ptr<ck::Record> forgetRefusedServerCopyWrite(db::Database& db,
                                                         const ck::Record& record);

// Takes back what the hand-over of `refused` said of its life, when the server refused it as
// a reference violation and it carried no change tag: the server held no record of its name
// in its zone, so its row holds no life there. The row's server copy goes when it is the
// tagless copy the hand-over wrote, and its in-flight copy when it is still `refused`; the
// all-fields copy stays, the base the row's values are weighed against. Nothing goes to the
// deletion memory: nothing of that life was on the server. Never throws; a failure is
// reported.
void forgetUnheldSave(SyncEngine& engine, const ck::Record& refused);

// Ends the life of `refused`'s row in its zone here, when the server refused `refused` as an
// unknown item and the row moved back into that zone over a life it had kept there
// ("_reachedServer"), holding no server copy of it now (forgetRefusedServerCopy took it): the
// server no longer holds that life, so the row holds none there, and its save goes again to
// make the record anew. A fetched deletion of the life ended (another device's, which the
// server applied before the save) takes no row that never reached the server there, nor this
// one, whose move back is the later write. The in-flight copy goes when it is still
// `refused`: the server has answered it. Never throws; a failure is reported.
void endRefusedLifeMovedBackInto(SyncEngine& engine, const ck::Record& refused);

// Makes the row a fetched deletion took while `refused` was its unanswered save again, when
// the server refused `refused` as a reference violation and it carried no change tag: the
// server never took it, so the deletion ended an earlier life of the name, and the row is this
// device's alone (DeletedRecords::takeRowOfRefusedSave). Inserted as this device's own write,
// where its parent lives here, its save queued, with its metadata time and all-fields copy as
// they were; not when a row of its name is back here since, nor when its parent is gone (the
// deletion of the parent would have taken it along). Never throws; a failure is reported.
void restoreRowOfRefusedSave(SyncEngine& engine, const ck::Record& refused);

// Settles `refused`, a repair (SyncEngine::markRepair) the server refused for a record it
// lacks, when the row still holds a server copy of that record: the row keeps the copy, by
// which the fetch of the record's deletion takes it as it takes any row in step with the
// server, and the in-flight copy, when it is still `refused`, is forgotten as a confirmed
// one's is. Returns whether it settled; without a copy, or when the write fails, the save is
// the caller's to send afresh. Never throws; a failure is reported.
bool settleRefusedRepair(SyncEngine& engine, const ck::Record& refused);

// Merges `record`, a server copy, into its row and metadata in one write
// (upsertFromServerRecordReportingErrors). With `force` every timed column of the record
// overwrites the row, unsent local edits included. Never throws; failures are reported.
void applyServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record, bool force);

// applyServerRecord without force for `serverRecord`, the server's copy that answers the
// refused save of `refused`, unless the row's deletion has overtaken the save since: its
// metadata row is gone (the row was deleted, here or by a fetch, and the deletion settled),
// or the save is no longer the row's in-flight copy and `serverRecord` may be a copy of a
// record deleted here (DeletedRecords judges it as a fetched one): the row was made again with
// its key since. The server held that copy before the deletion took it there too; merged, it
// would make the deleted row anew, on this device alone or, sent again, everywhere, or
// overwrite the row made again.
// Returns whether the refused save still has something to carry: it is still the row's
// in-flight copy (isInFlightRecord; a later send handed over since carries what it did), and
// upsertFromServerRecord says so (true as well when the write failed). A save with nothing
// left would only make the record anew should another device delete it meanwhile ("unknown
// item" sends a row afresh): it is settled instead, its in-flight copy forgotten as a
// confirmed one's is.
bool mergeRefusedSaveServerRecord(SyncEngine& engine, const ck::Record& refused,
                                  const std::shared_ptr<ck::Record>& serverRecord);

// Applies the ON DELETE action of `foreignKey` to the row `primaryKey` of `table` in one
// write, as the user's own change: the statement runs with the synchronizing flag cleared,
// so the capture triggers queue it for sending. Throws the error of the write, which has
// rolled back then.
void resetForeignKey(SyncEngine& engine, const ForeignKey& foreignKey,
                     const std::string& primaryKey, const SynchronizableTable& table);

// The body of that write: clears the flag around applyForeignKeyDeleteAction.
void resetForeignKeyWrite(db::Database& db, const ForeignKey& foreignKey,
                          const std::string& primaryKey, const SynchronizableTable& table);

// The statement of the action, on `db`: CASCADE deletes the row; SET NULL sets the column to
// NULL; SET DEFAULT sets it to the column's default as the stored record type of the table
// describes it (NULL without one), and throws, changing nothing, when the table has no
// stored record type or it does not describe the column. The stored default is SQL text: it
// is evaluated alone ("SELECT (<default>)", prepared as one statement with nothing after it
// and no parameter, giving one row of one column) and its value is bound; a default that is
// not one value throws std::invalid_argument. The key is always bound. RESTRICT and NO
// ACTION never reach here (such tables are refused at construction) and run nothing.
void applyForeignKeyDeleteAction(db::Database& db, const ForeignKey& foreignKey,
                                 const std::string& primaryKey, const SynchronizableTable& table);

// The UPDATE of SET NULL (no default) and SET DEFAULT (the default's value, bound):
//
//   UPDATE "t"
//   SET "c" = NULL                 or   SET "c" = (?)
//   WHERE ("t"."key") = (?)
sql::QueryFragment foreignKeyResetSQL(const ForeignKey& foreignKey, const std::string& primaryKey,
                                      const SynchronizableTable& table,
                                      const std::optional<sql::QueryBinding>& defaultValue);

// Fetches the refused record from the shared database. A record found is applied with force;
// unknownItem deletes the local row in a write of its own (flag set: its metadata goes and
// nothing is queued). Any other fetch error, and an error of the deletion, is thrown.
void refetchAfterPermissionFailure(SyncEngine& engine, const ck::Record& record,
                                   const std::string& primaryKey, const SynchronizableTable& table);

// Deletes the row of `table` whose primary key is `primaryKey`. Throws the database's errors.
void deleteRowByPrimaryKey(db::Database& db, const std::string& primaryKey,
                           const SynchronizableTable& table);

}  // namespace tessmoor
