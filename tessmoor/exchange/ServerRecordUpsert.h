#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/db/Database.h"
#include "platform/foundation/Error.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "platform/sql/Update.h"
#include "tessmoor/exchange/StatementCache.h"

namespace tessmoor {

class SyncEngine;

// A fetched record that cannot be written as it is: the server's data does not fit the local
// table. The merge of that record fails with it and changes nothing; other records go on.
class FetchedRecordError final : public foundation::Error {
public:
    enum class Reason {
        // The record's name names another table than its record type.
        recordTypeMismatch,
        // A column's value is of a kind the column cannot hold.
        valueDoesNotFitColumn,
        // No value for a column that does not take NULL.
        missingValue,
    };

    FetchedRecordError(Reason reason, ck::RecordID recordID, std::string recordType,
                       std::string column = {}, std::string detail = {});

    std::string typeName() const override { return "FetchedRecordError"; }
    std::string localizedDescription() const override;

    Reason reason;
    ck::RecordID recordID;
    std::string recordType;
    // The column concerned; empty for a record type mismatch.
    std::string column;
    // What was found instead, for the value errors ("text", "a list").
    std::string detail;
};

// An UPDATE of "tessmoor_icloud_metadata" that makes a row take `record` as its server copy
// (setServerRecordColumns), to be given its WHERE by the caller.
sql::Update serverRecordColumnsUpdate(const ck::Record& record);

// The statement that writes the columns of `record` into its row of `table`:
//
//   INSERT INTO "t" (<timed columns>) VALUES (<values>) ON CONFLICT(<primary key>)
//     DO UPDATE SET "c" = "excluded"."c", ...       (each overwritten column but the key)
//   or DO NOTHING                                   (when none is left)
//
// on one line. The timed columns are the table's writable columns, in table order, for which
// the record holds a modification time; the overwritten ones are the names of `overwrite`, in
// its order, that are timed. Names come from the table's description, never from the record,
// and every value is bound: an asset column's file bytes as loaded by the data manager (NULL
// when the asset has no file or does not load), any other column's encrypted value, or NULL
// without one. Empty when no column is timed.
//
// Throws FetchedRecordError naming the record and column for a value that does not fit its
// column's kind (a number column takes integers, a real column integers and doubles, a text
// column text, a UUID column the text of a UUID, a date column a date, a blob column bytes)
// and for NULL in a column that is not nullable.
sql::QueryFragment upsertRowSQL(const ck::Record& record, const std::vector<std::string>& overwrite,
                                const sql::TableDescription& table);

// Merges a server record into its metadata row and its table row, inside the caller's write
// transaction with the synchronizing flag set. In order:
//
//  1. A name without a primary-key part, or a record without a record modification time, is
//     ignored: nothing is written. A name whose table part is not the record type is refused
//     (FetchedRecordError) before anything is written: the metadata row is keyed by record
//     type and key, so such a record would claim another table's row.
//  2. The metadata row is inserted, or, when it exists, given the record's zone (a row of a
//     synchronized table) or the record as its server copy (a record of another type). A row
//     of a table with a parent that lives in another zone here, not marked deleted, keeps its
//     zone until the merge (step 3) tells where it lives. With no metadata row, a record whose
//     life here is kept (the row left that zone and was deleted since; its deletion there
//     waits) is dropped: the deletion wins. A row deleted here before its record reached the
//     server in any zone is no life of the fetched record: its metadata goes, and the record is
//     taken as a new row.
//     Unless `force`, a record of a synchronized table that the server held before the row's
//     stored copy (predatesServerRecord) is dropped first: nothing is written, so the stored
//     copy never goes back to an older version.
//  3. For a synchronized table: the record time is raised to the row's stored time; unless
//     `force`, the stored server copy A is merged into the record for the local row, which
//     prunes the columns to overwrite: a column taken from A, or one that holds a local edit
//     by isLocalEdit over A, the in-flight copy and the row's stored time (mergeServerRecord);
//     the row statement of upsertRowSQL runs with the active zone bound to the record's zone,
//     so the capture triggers keep the row in that zone; the record's unsynced ID goes; the
//     metadata row takes the merged record as its server copy, and as its time the stored
//     time when the merge kept a local edit, else the earliest time the merged record dates a
//     column at (the capture's trigger dated the row statement now, which would date an edit
//     made later without the capture as an earlier one). A merge that took a value from A
//     queues a save.
//     A row that lives in another zone here lives, after the merge, where its parent is the
//     later write's. Where the record's parent stays, the row follows the record into its zone
//     (the zone trigger keeps the life it leaves) and the deletion of its record in the zone
//     left is queued. Where the row keeps its own parent, it stays: the row statement runs with
//     its own zone bound, the metadata row takes the merged record as its all-fields copy and
//     its server copy stays its own zone's, the record's life in its zone is kept and its
//     deletion queued, and a save of the row in its own zone is queued.
//     Except, unless `force`, when the metadata row is marked deleted (the row was deleted
//     here and its deletion is not sent yet): then the row is not written back and the
//     unsynced ID stays; the metadata row only takes the record as its server copy, and the
//     queued deletion goes out as it is.
//
// A foreign-key violation of the last three writes (a child whose parent row is missing)
// keeps what step 2 wrote and stores the record's ID among the unsynced record IDs, once,
// for a later fetch; it is not an error. Any other error is thrown, and the caller rolls the
// record's writes back. `record` is changed in place: it ends as the merged record.
//
// Returns whether the row may hold what the merged record lacks, so that a save of it still
// has something to carry: the merge kept a local edit, took a stored value or dated an edit
// anew, or the record was not merged into the row at all (ignored in step 1, dropped in step
// 2, kept as unsynced). False where the row now holds the record's values (forced, or nothing
// left of the row's own) or where the row's deletion waits to be sent.
bool upsertFromServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record,
                            bool force, db::Database& db);

// The same, its writes through `statements`, which a batch of records shares. A given
// `repairs` tells whether the merge queued a save only to bring back the stored copy's newer
// values: it took some, of a copy the server gave (one with a change tag, not the copy a
// hand-over wrote), kept no local edit, dated none anew and left the row in its zone
// (SyncEngine::markRepair).
bool upsertFromServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record,
                            bool force, StatementCache& statements, bool* repairs = nullptr);

}  // namespace tessmoor
