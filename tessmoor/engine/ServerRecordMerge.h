#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/Asset.h"
#include "platform/cloudkit/Record.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/TableDescription.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/schema/ForeignKey.h"

// Merging a fetched server record with the stored copy of the last known server record,
// before the fetched record is written into the local table.
//
// The fetched record S takes, column by column, whatever the stored copy A holds with a
// time not older than S's own for that column (the setter rules of the record coding). The
// caller passes the names of every writable column in `columns` and afterwards overwrites
// in the local row only the names still there. A column leaves the list when:
//  - S took A's value for it: the local row already holds A's value, and S now does too;
//  - or nothing was taken but the local row differs from A: a local edit not yet sent,
//    which must survive the fetch and go out with the next send.
// A column whose local value equals A's and that S did not take stays: the server's newer
// value replaces the local one.
//
// Like the record coding, nothing here throws: invalid bindings are reported and count as
// "not differing", and an asset whose file cannot be digested is not taken.
namespace tessmoor {

// Takes `asset` of another record into this record's column with that record's column
// time: not when the asset has no file, when the data manager cannot digest the file, when
// `time` is older than this record's column time, or when this record already holds the
// same digest for the column. Otherwise sets the plain field to the same asset, the digest,
// the column time and the record time, and answers true.
bool mergeRecordFieldAsset(ck::Record& record, const ck::Asset& asset, std::string_view column,
                           std::int64_t time);

// The copies of a record that tell whether a local row's value of a column is an edit made on
// this device that the server has not taken yet.
struct LocalEditCopies {
    // The last known server copy (A); none when the metadata keeps none.
    const ck::Record* stored = nullptr;
    // The record handed to an engine for sending whose save is not confirmed yet; none when
    // nothing waits for a result.
    const ck::Record* inFlight = nullptr;
    // The time of the row's last local edit (the metadata's time); none when edits are not
    // weighed against the fetched record's times.
    std::optional<std::int64_t> editTime;
    // The stored copy is of the record's life in a zone the row left, and no copy of the
    // fetched record's zone came since: it tells which of the row's values came from a server,
    // not what the fetched record's zone holds. A value it dates later than the fetched record
    // is the row's to bring there, kept as a local edit. Taken into the fetched record, it
    // would read as held by the server in that zone, and a start that lost the waiting save
    // would find nothing to send.
    bool storedOfAnotherLife = false;
};

// Whether `value`, the local row's value of `column`, is an edit made here that a fetched
// record dating the column at `fetchedTime` must leave in the row (and that the next send
// carries). The one rule for every merge of a fetched record:
//  - a value that equals the stored copy's, where the stored copy dates the column later than
//    the in-flight copy does, came from the server since the send (a refusal or a fetch
//    merged it): no edit;
//  - otherwise a value that differs from the stored copy (an edit not sent yet), or from the
//    in-flight copy (an edit made since the send, which may set the column back to the
//    value the server had), is an edit; so is the stored copy's value where the in-flight
//    copy dates the column later (an edit sent after an older save of the same value);
//  - an edit yields to the fetched record when the fetched record dates the column after
//    `editTime` and the stored copy dates it earlier than the fetched record does: the
//    server's value is newer, and a send could not carry the older edit over it. A stored
//    copy that dates the column at least as late is merged into the fetched record instead,
//    and without an edit time nothing yields.
// A value without a binding counts as equal to every copy (rowValueDiffersFromRecord).
bool isLocalEdit(const sql::QueryBinding& value, std::string_view column, std::int64_t fetchedTime,
                 const LocalEditCopies& copies);

// What a merge of the stored copy did.
struct MergeOutcome {
    // Some column took the stored copy's value: the fetched record lacked a value it knew
    // newer.
    bool tookStoredValues = false;
    // Some column keeps a local edit (isLocalEdit) in the row.
    bool keptLocalEdits = false;
    // Some kept local edit holds the value the fetched record holds, dated earlier than the
    // edit: the record now dates the column at the edit's time, and only a save brings that
    // time to the server.
    bool redatedLocalEdits = false;
    // The latest time the stored copy dates a value at that the row holds and the fetched
    // record lacks, holding another value dated earlier (a record made anew from older
    // values): none when the row holds no such value. The server lost that value, so the
    // record keeps its own (it stays the copy of what the server holds) and the row keeps the
    // stored one, counted among the values taken (`tookStoredValues`), as a write the server
    // is owed. Dated no earlier than this, the row's write is found again by a start that lost
    // the save bringing it back, and that save carries the value at its own time.
    std::optional<std::int64_t> owedStoredValuesTime;
};

// Merges `copies.stored` (A, when given) into `record` (S) for the local `row` of `table`
// as the overload below does, except that a column leaves `columns` when it was taken from A
// or when isLocalEdit, with S's own time for the column before the merge, says the row holds
// a local edit of it. With an `editTime`, a value of A that the row holds and that A dates
// later than S, which holds another, is not taken into S: it stays in the row as the server's
// due (MergeOutcome::owedStoredValuesTime). A local edit whose value S holds already, dated before
// `editTime`, gets `editTime` as S's time for the column. Without A nothing is merged, and only
// local edits leave the list.
MergeOutcome mergeServerRecord(ck::Record& record, const LocalEditCopies& copies,
                               const sql::TableDescription& table,
                               std::span<const sql::QueryBinding> row,
                               std::vector<std::string>& columns,
                               const std::optional<ForeignKey>& foreignKey);

// Merges `other` (A) into `record` (S) for the local `row` of `table` (one binding per
// column, generated ones included), editing `columns` as described above. With a
// `foreignKey`, taking its child column also copies A's parent reference, an absent one
// included. A row whose binding count does not match the table is reported and merges
// nothing. Returns whether any column took A's value: S then lacks a value A knew newer.
bool mergeServerRecord(ck::Record& record, const ck::Record& other,
                       const sql::TableDescription& table, std::span<const sql::QueryBinding> row,
                       std::vector<std::string>& columns,
                       const std::optional<ForeignKey>& foreignKey);

template <sql::TableRecord R>
bool mergeServerRecord(ck::Record& record, const ck::Record& other, const R& row,
                       std::vector<std::string>& columns,
                       const std::optional<ForeignKey>& foreignKey) {
    return mergeServerRecord(record, other, R::tableDescription(), row.bindings(), columns,
                             foreignKey);
}

// Whether the local value of a column differs from what `record` stores for it. Scalars
// compare with the stored value read in their own kind (absent or another kind differs;
// text byte for byte; a UUID as its lower-case text); bytes by their digest against the
// record's digest; NULL differs when the record holds a value or an asset for the column.
// An invalid binding is reported and does not differ.
bool rowValueDiffersFromRecord(const sql::QueryBinding& value, std::string_view column,
                               const ck::Record& record);

// The same for the column named `column` of a row of `table`. A column the table does not
// have is reported and does not differ.
bool rowValueDiffersFromRecord(const sql::TableDescription& table,
                               std::span<const sql::QueryBinding> row, std::string_view column,
                               const ck::Record& record);

}  // namespace tessmoor
