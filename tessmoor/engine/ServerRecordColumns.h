#pragma once

#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/sql/Assignment.h"
#include "platform/sql/Update.h"

namespace tessmoor {

// Appends to the SET list of an UPDATE of "tessmoor_icloud_metadata" (or of the DO UPDATE
// part of an upsert into it) the assignments that make a metadata row follow the server's
// state of its record, in this order:
//   "zoneName", "ownerName"          the record's zone, bound; without a record the column
//                                    itself, so the stored names stay;
//   "lastKnownServerRecord"          the record's system-fields archive, or NULL;
//   "_lastKnownServerRecordAllFields" the record's all-fields archive; without a record the
//                                    column itself: the values the server last held, and
//                                    when it took each, stay for the merge to weigh local
//                                    edits against and for a save made afresh to keep;
//   "userModificationTime"           only with a record: max(column, record time), so the
//                                    stored time never goes down (a record without a time
//                                    reads -1 and changes nothing).
// Without a record the row forgets the server copy (no server holds that version) but keeps
// its zone, owner, time and the values of that copy.
// "share", the key and parent columns and "_isDeleted" are never assigned here; callers add
// their own assignments after these. Column references are unqualified, which reads the
// row being updated in both statement forms, whatever schema the table is attached under.
void setServerRecordColumns(std::vector<sql::Assignment>& assignments, const ck::Record* record);

// The same assignments added to an UPDATE of the metadata table.
void setServerRecordColumns(sql::Update& update, const ck::Record* record);

}  // namespace tessmoor
