#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/sql/QueryBinding.h"

namespace tessmoor {

// Records deleted here, each with what tells a copy of it: the modification date of its last
// copy known here, or, when the server never dated that copy (this device's own save of a
// record it made, whose result never came), the copy's fields and their times. A fetch the server
// answered before a deletion may be handled after it, when the deletion has taken the record's
// metadata along: its copy would otherwise be merged as a new record, and the row would come
// back on this device alone. Kept in memory alone: a new process, or a new start of the
// engine, begins without it. Any thread.
class DeletedRecords {
public:
    // Keeps the deletion of the record of `lastCopy`, its last copy known here. A dated copy
    // replaces what was kept before; an undated one replaces only the fields kept, so that
    // the date of an earlier deletion of the same ID still tells the copies of that one.
    void remember(const ck::Record& lastCopy);

    // What a record fetched after a deletion here is.
    enum class Verdict {
        // No copy of a record deleted here: the deletion, if one was kept, is forgotten.
        madeAnew,
        // A copy of a record deleted here, which the server held before the deletion.
        copyOfDeleted,
        // Either a copy, or a record made anew from one: only the server can tell.
        unsure,
    };

    // What `record` is. Its ID is kept and it was made no later than the kept copy was last
    // modified (its creation date, or its modification date when it has none): the server
    // held it before the deletion, whatever was changed in it since, so it is a copy. An
    // undated kept copy tells only a record made anew after the deletion: one that dates every
    // column later than every edit the copy holds (a record made anew dates every column at
    // its own edit). Any other record of its ID is unsure, and the deletion stays kept: a
    // version the server saved on top of that very save, the record of another device that
    // the save was refused for and the deletion took, or a row that a device whose save met
    // "unknown item" after the deletion sent afresh with those values and times, which the
    // server holds now. A record made anew forgets the deletion. A record without either date
    // is no copy of a dated one.
    Verdict judge(const ck::Record& record);

    // Forgets the deletion of `recordID`: the server holds a record of that ID made since.
    void forget(const ck::RecordID& recordID);

    // Keeps `row`, a row as this device held it (the record a send of it would carry, with
    // every column's time) when a fetched deletion of its record took it. The deletion may be
    // another device's move out of that zone, which deletes whatever version the server
    // holds there, writes of this row the mover never saw among them; the moved record,
    // fetched later from the zone it went to, holds only the mover's. One row is kept per
    // record name, the last deleted.
    void rememberRowOfFetchedDeletion(std::shared_ptr<const ck::Record> row);

    // The row kept for `recordID`'s name when its deletion was fetched in another zone than
    // `recordID`'s, which it hands over once: a record of that name has come from another
    // zone, and what the row held that the record dates later is the row's to keep. None
    // when no such row is kept; a row kept for `recordID`'s own zone stays.
    std::shared_ptr<const ck::Record> takeRowDeletedInAnotherZone(const ck::RecordID& recordID);

    // A row of a child table, one binding per column of its table in declaration order.
    struct KeptRow {
        std::string tableName;
        std::vector<sql::QueryBinding> values;
        // A row the deletion left but changed (ON DELETE SET NULL or SET DEFAULT): its key, the
        // index in `values` of the column reset and the value the reset wrote there.
        struct Reset {
            std::string key;
            std::size_t column;
            sql::QueryBinding value;
        };
        std::optional<Reset> reset;
    };

    // Keeps `children`, the rows that a fetched deletion of the record of `parentRow` (kept as
    // rememberRowOfFetchedDeletion keeps it) took along with that row by cascade. The server
    // held none of them as a child of that life: a private table's record lives in the default
    // zone whatever zone its parent lives in, and names no parent there; any other was written
    // here after another device moved the parent without having heard of it. That device's
    // move neither carries those rows nor keeps the parent's record there for them, and the
    // record that brings the parent back (from the zone it moved to, or from its own zone
    // after a move back) comes without them. The rows it left naming no parent (ON DELETE SET
    // NULL or SET DEFAULT) are kept with them: the record that brings the parent back finds them
    // reset by the engine's delete, which their user never made. One set is kept per record
    // name, the last deleted.
    void rememberChildrenOfFetchedDeletion(std::shared_ptr<const ck::Record> parentRow,
                                           std::vector<KeptRow> children);

    // The rows kept for `record`'s name, handed over once, when `record` brings back the row
    // whose deletion took them: a record of another zone than the deletion's, or one of the
    // same zone that shares a column's write with the row deleted (a column dated as the row
    // dated it: the row moved and came back). A record of the same zone with no such column
    // was made anew after a deletion: the rows went with the deleted row, and are forgotten.
    std::vector<KeptRow> takeChildrenOfDeletedRow(const ck::Record& record);

    // A row a fetched deletion of its record took while its save, handed over without a
    // change tag, had no answer yet: the save counts as a life there until answered, and the
    // deletion, fetched from before it, may be of an earlier life of the name that ended
    // before the save went out.
    struct RowOfUnansweredSave {
        KeptRow row;
        // The row's metadata time and all-fields copy (null without one), as they were.
        std::int64_t time = 0;
        std::shared_ptr<const ck::Record> allFields;
        // The save handed over, whose answer tells which life the deletion ended.
        std::shared_ptr<const ck::Record> inFlight;
    };

    // Keeps `row` until the answer of its save comes. One row is kept per record ID, the
    // last deleted.
    void rememberRowOfUnansweredSave(RowOfUnansweredSave row);

    // The row kept for `refused`'s ID, handed over once, when `refused` is the save that was
    // unanswered when the deletion took it and the server refused it as one it never took:
    // the deletion ended an earlier life, and the row is this device's to make again. None
    // when no such row is kept; a row kept for another save of that ID stays.
    std::optional<RowOfUnansweredSave> takeRowOfRefusedSave(const ck::Record& refused);

    // Forgets every deletion.
    void clear();

private:
    struct Deletion {
        std::optional<foundation::Date> modified;
        ck::Record::Values fields;
    };
    foundation::LockIsolated<std::unordered_map<ck::RecordID, Deletion>> deletions_;
    foundation::LockIsolated<std::unordered_map<std::string, std::shared_ptr<const ck::Record>>>
        rowsOfFetchedDeletions_;
    struct KeptChildren {
        std::shared_ptr<const ck::Record> parentRow;
        std::vector<KeptRow> rows;
    };
    foundation::LockIsolated<std::unordered_map<std::string, KeptChildren>>
        childrenOfFetchedDeletions_;
    foundation::LockIsolated<std::unordered_map<ck::RecordID, RowOfUnansweredSave>>
        rowsOfUnansweredSaves_;
};

}  // namespace tessmoor
