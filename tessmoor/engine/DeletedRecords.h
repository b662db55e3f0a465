#pragma once

#include <unordered_map>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/LockIsolated.h"

namespace tessmoor {

// Records deleted here, each with the modification date of its last copy known here. A fetch
// the server answered before a deletion may be handled after it, when the deletion has taken
// the record's metadata along: its copy would otherwise be merged as a new record, and the row
// would come back on this device alone. Kept in memory alone: a new process, or a new start of
// the engine, begins without it. Any thread.
class DeletedRecords {
public:
    // Keeps the deletion of `recordID`, replacing one kept before.
    void remember(const ck::RecordID& recordID, foundation::Date lastCopyModified);

    // Whether `record` is a copy of a record deleted here: its ID is kept and it was made no
    // later than the kept copy was last modified (its creation date, or its modification date
    // when it has none), so the server held it before the deletion, whatever was changed in
    // it since. A record made later was made anew after the deletion: the deletion is
    // forgotten and the record is no copy. A record without either date is no copy.
    bool isCopyOfDeleted(const ck::Record& record);

    // Forgets every deletion.
    void clear();

private:
    foundation::LockIsolated<std::unordered_map<ck::RecordID, foundation::Date>> deletions_;
};

}  // namespace tessmoor
