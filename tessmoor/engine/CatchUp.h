#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/SchemaValidation.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/metadata/UserDatabase.h"

// What every start does, once the account is available, before the engines go to work: local
// state may have fallen behind while the engine was stopped, or while a synchronized table did
// not exist yet or had fewer columns. Four steps, each only after the one before succeeded:
//
// 1. handOverPendingChanges: the changes parked while the engines were stopped go to them, and
//    every row of a table that has never been synchronized (no stored record type) is queued
//    for saving, by touching it as a local edit would.
// 2. backfillChangedTables: a table whose CREATE text changed since its record type was
//    stored may have new columns; the all-fields server records kept in the metadatabase
//    already hold their values (with a modification time per column), so those values are
//    written into the rows, one record per transaction.
// 3. requeueLostChanges: what the engines were to send lives only in their memory, and the
//    user database and the metadatabase commit apart, so a stop or a crash can leave rows
//    that differ from what their metadata says and changes that no engine will ever send.
//    The metadata and the pending changes are brought back in line with the rows. After the
//    back-fill, so that the values it writes are not taken for local edits.
// 4. storeRecordTypes: the current record types replace the stored ones. Written last, so a
//    back-fill that failed is tried again at the next start.
//
// Tables are taken in the engine's table order (parents first, see tablesInEngineOrder), and
// columns in their table's order, so that the statements, and what they queue, come in one
// fixed order.
namespace tessmoor {

// Record types keyed by table name.
using RecordTypesByName = std::unordered_map<std::string, RecordType>;
// Column names keyed by table name.
using ColumnsByTableName = std::unordered_map<std::string, std::vector<std::string>>;

RecordTypesByName recordTypesByName(std::span<const RecordType> recordTypes);

// The tables with a position in `tablesByOrder` by that position (parents first), then the
// others in list order.
std::vector<SynchronizableTable> tablesInEngineOrder(const std::vector<SynchronizableTable>& tables,
                                                     const TablesByOrder& tablesByOrder);

// What the catch-up works on: the engine's databases, the engines that parked changes go to,
// its tables in the engine's table order, and where assets come from.
struct CatchUp {
    UserDatabase userDatabase;
    std::shared_ptr<db::DatabaseWriter> metadatabase;
    // The running pair, or none; held by whoever made this value (the engine itself).
    ChangeQueueTarget* target = nullptr;
    std::vector<SynchronizableTable> tables;
    std::shared_ptr<CloudContainer> container;
    std::shared_ptr<DataManager> dataManager;
};

class SyncEngine;

// The catch-up of `engine`: its databases, its running pair, its tables in the engine's table
// order, its container and data manager. The value refers to the engine, which must outlive it.
CatchUp engineCatchUp(SyncEngine& engine);

// The four steps in order, the stored record types read by the caller beforehand. An error of the
// back-fill is reported as "Tessmoor CloudKit Failure" and step 3 runs all the same, without
// comparing the columns the back-fill was to fill; step 4 then does not run, so the back-fill is
// tried again at the next start. Any other error is thrown and later steps do not run; a stop of
// `token` throws CancellationError before the next step.
void catchUp(const CatchUp& catchUp, const RecordTypesByName& stored,
             const std::vector<RecordType>& current, std::stop_token token = {});

// Step 1, one write of the user database: with the synchronizing flag false, touchAllRows of
// every table with a current but no stored record type; then, as the write's last statement,
// the parked changes (those just touched included, in parked order) go to the running pair
// through handOverParkedChanges, which deletes exactly the rows it handed over. With the pair
// stopped every parked row stays for the next start. A parked change that does not decode
// throws, and the write rolls back with nothing handed over and nothing touched. Once the
// write is done, every table's rows whose key cannot be part of a record name are reported
// (table, count, first keys): no step touches them, so they stay local.
void handOverPendingChanges(const CatchUp& catchUp, const RecordTypesByName& stored,
                            const RecordTypesByName& current);

// UPDATE "<table>" SET "<key>" = "<key>": changes no value, but the table's update trigger
// records every row as locally changed when the flag is false. touchAllRows runs it on the
// rows whose key can be part of a record name: the capture refuses the others, and one
// refusal would roll back the touch of every row (catchUp reports them instead).
sql::QueryFragment touchAllRowsStatement(const SynchronizableTable& table);
void touchAllRows(db::Database& db, const SynchronizableTable& table);

// Step 2: backfillNewColumns of every table whose current record type has no stored one or a
// different schema text. The first error ends the step.
void backfillChangedTables(const CatchUp& catchUp, const RecordTypesByName& stored,
                           const RecordTypesByName& current);

// The columns of `current` whose name `stored` lacks (every column when nothing is stored), in
// the order of `table`'s columns. A column whose declaration changed is not new: its values
// came through the change, and the server copy would revert a local edit not sent yet.
// Generated columns are never written and are left out.
std::vector<std::string> newColumns(const sql::TableDescription& table, const RecordType* stored,
                                    const RecordType& current);

// Writes the new columns of `table` from every stored all-fields record of its record type, in
// row order, each in a write of its own; records whose statement is empty are skipped. Throws
// what reading, decoding, building or writing throws; records before it stay written.
void backfillNewColumns(const CatchUp& catchUp, const SynchronizableTable& table,
                        const RecordTypesByName& stored, const RecordType& current);

// The new columns of every table backfillChangedTables takes, by table name.
ColumnsByTableName backfilledColumns(const CatchUp& catchUp, const RecordTypesByName& stored,
                                     const RecordTypesByName& current);

// The upsert that writes `record` into `table`: every column inserted, and on a conflict of the
// key only the candidates assigned, the new columns (in the given order) for which the record
// holds a modification time, the key never among them. Empty when there is no candidate.
//
// When a candidate's plain value is an asset, the record is fetched again from the database
// `container` keeps it in, and the fetched one is used throughout (its error is thrown). An
// asset's bytes are read through `dataManager`; an asset without a file, or whose file does
// not load, is reported as "Asset data not found on disk" for each use and gives NULL (the
// assignment then takes the excluded row's value, which is that NULL). Any other value is the
// record's encrypted value bound as recordValueBinding binds it, NULL when absent.
sql::QueryFragment backfillRecordStatement(std::shared_ptr<ck::Record> record,
                                           const sql::TableDescription& table,
                                           std::span<const std::string> newColumns,
                                           const CloudContainer& container,
                                           const DataManager& dataManager);

// Step 3, table by table in the engine's order, in short writes of the user database, so that
// an application write never waits for the whole step; with the synchronizing flag false
// wherever something is to be queued, so that the capture triggers queue it as they queue a
// local edit:
//  - rows without live metadata (none, or marked deleted) are touched: the metadata is
//    made or revived and a save queued;
//  - rows whose all-fields server copy holds, for a column it keeps a modification time
//    of, another value than the row (rowValueDiffersFromRecord) queue a save again when
//    their metadata time is later than the copy's time of every column that differs: the
//    capture dated the edit, and it keeps that time, so that a later edit made elsewhere
//    still wins over it. The others were changed without the capture and are touched, which
//    dates the change now; so is a row that differs, in any column, from a record handed over
//    and never answered that dates the column no earlier than the metadata (that record
//    carries the row's edits at the metadata's time), unless the row holds the value the
//    server answered with since (the stored copy dates the column later);
//  - live metadata of a row whose server copy has no modification date (the server never
//    acknowledged it: none at all, or only the record a batch built) queues a save again, and
//    so does live metadata that keeps an in-flight copy: a record was handed to an engine
//    and no save of the row has been confirmed since, so the server may lack what the row
//    holds even where the row equals its server copy;
//  - metadata without a row whose record never reached the server (SyncMetadata::TableColumns::
//    reachedServer) is removed: no server has its record, and a deletion of it would only be
//    work for nothing;
//  - metadata marked deleted queues its deletion again;
//  - live metadata without a row is marked deleted, which queues its deletion, unless its
//    record is among the unsynced record IDs (it is to be fetched again). The server may
//    hold the record even when the copy is undated (a batch whose result never came), and
//    deleting a record it lacks is harmless, so the copy plays no part here.
// Columns the copy keeps no time for, and those of `notBackfilled`, are left out of the
// comparison: a column added since the record was sent, or one still to be back-filled, may
// differ without a local edit. A row with such columns whose metadata time is later than the
// copy's record time was changed here all the same, and queues a save again. The rows are compared
// a part at a time in key order, each part in the write that touches what differs, so a row is
// compared as it is when it is touched; one the application changes after its part is captured
// as any edit is. The metadata a deletion flips is read and flipped in one write. As each
// write's last statement, whatever the queue parked goes to the running pair as in step 1. A
// failure keeps the writes before it, which a later start repeats harmlessly. With everything
// sent and acknowledged before the stop, nothing is queued. An all-fields copy that does not decode
// is reported and its row touched. Throws the database's errors and those of reading a row in its
// columns' kinds.
//
// A deletion whose metadata the batch step removed and which the server never received is
// not brought back: nothing local remembers it.
void requeueLostChanges(const CatchUp& catchUp, const ColumnsByTableName& notBackfilled = {});

// Step 4: one write of the user database that upserts every record type of `current`, in list
// order, replacing the schema and columns of a stored one. Record types of tables no longer
// synchronized stay.
void storeRecordTypes(UserDatabase& userDatabase, const std::vector<RecordType>& current);

// UPDATE "tessmoor_icloud_metadata" SET "recordPrimaryKey" = "tessmoor_icloud_metadata".
// "recordPrimaryKey" WHERE NOT (<has a last known server record>): changes no value, but the
// metadata table's update trigger queues a save of every record the server never returned.
sql::QueryFragment signInRequeueStatement();

// The body of the write that runs after an account sign-in: the statement above with the
// synchronizing flag bound true and, inside that, false, so that it is captured as a local
// edit; both bindings end with it, also on error. Throws the statement's error.
void signInRequeueWrite(db::Database& db);

}  // namespace tessmoor
