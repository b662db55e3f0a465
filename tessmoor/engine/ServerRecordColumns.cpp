/*
 * Builds the SET assignments that make a metadata row match a server record, or the row's lack of
 * one. The vector overload decides every column and value. The `sql::Update` overload builds that
 * same list and moves each pair into the statement, so both forms assign the same columns in the
 * same order.
 */
#include "tessmoor/engine/ServerRecordColumns.h"

#include <string>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/engine/RecordCoding.h"

namespace tessmoor {
namespace {

// A quoted, unqualified reference to the row's own column. Assigning a column to itself leaves its
// stored value as it is, which is how the no-record branch keeps the zone, owner and all-fields
// archive.
sql::QueryFragment column(const char* name) {
    return sql::QueryFragment(sql::quoteIdentifier(name));
}

}  // namespace

void setServerRecordColumns(std::vector<sql::Assignment>& assignments, const ck::Record* record) {
    if (!record) {
        assignments.push_back({"zoneName", column("zoneName")});
        assignments.push_back({"ownerName", column("ownerName")});
        // An empty binding clears the system-fields archive, while the neighbouring columns are
        // only reassigned to themselves.
        assignments.push_back({"lastKnownServerRecord", sql::QueryFragment::bound({})});
        assignments.push_back(
            {"_lastKnownServerRecordAllFields", column("_lastKnownServerRecordAllFields")});
        return;
    }
    const ck::RecordZoneID& zoneID = record->recordID().zoneID();
    assignments.push_back({"zoneName", sql::QueryFragment::bound(zoneID.zoneName())});
    assignments.push_back({"ownerName", sql::QueryFragment::bound(zoneID.ownerName())});
    assignments.push_back(
        {"lastKnownServerRecord", sql::QueryFragment::bound(ck::archiveSystemFields(*record))});
    assignments.push_back({"_lastKnownServerRecordAllFields",
                           sql::QueryFragment::bound(ck::archiveAllFields(*record))});
    // The stored time and the record's time meet inside SQL, so the comparison uses the value in
    // the row being updated. For example, a stored 200 and a record time of 150 keep 200, while a
    // record time of 250 raises the column to 250.
    assignments.push_back({"userModificationTime", sql::QueryFragment("max(")
                                                       .append(column("userModificationTime"))
                                                       .append(", ")
                                                       .bind(recordModificationTime(*record))
                                                       .append(")")});
}

void setServerRecordColumns(sql::Update& update, const ck::Record* record) {
    std::vector<sql::Assignment> assignments;
    setServerRecordColumns(assignments, record);
    // The vector is local and dropped on return, so its strings and fragments can be moved rather
    // than copied into the update.
    for (auto& assignment : assignments)
        update.set(std::move(assignment.column), std::move(assignment.value));
}

}  // namespace tessmoor
