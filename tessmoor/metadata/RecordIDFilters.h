#pragma once

#include <span>

#include "platform/cloudkit/RecordID.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"

// Conditions that find the rows of a table keyed by record ID, a table with the text columns
// "recordName", "zoneName" and "ownerName" (the metadata table, the unsynced record IDs).
// Every name is a bound parameter: record, zone and owner names come from the server.
namespace tessmoor {

// "(?, ?, ?)" with the record name, the zone name and the owner name.
sql::QueryFragment recordIDRowValue(const ck::RecordID& recordID);

// The row of one record ID:
// ((("t"."recordName") = (?)) AND (("t"."zoneName") = (?))) AND (("t"."ownerName") = (?))
// Throws std::invalid_argument when `table` lacks one of the three columns.
sql::QueryFragment recordIDEquals(const sql::TableDescription& table, const ck::RecordID& recordID);

// The rows of all the record IDs, in one condition:
// ("t"."recordName", "t"."zoneName", "t"."ownerName") IN ((?, ?, ?), (?, ?, ?))
// An empty list gives "IN ()", which matches no row. The list is not split: one over SQLite's
// limit of bound parameters fails the statement when it is prepared ("too many SQL
// variables"), before anything changes. Throws std::invalid_argument as recordIDEquals.
sql::QueryFragment recordIDIn(const sql::TableDescription& table,
                              std::span<const ck::RecordID> recordIDs);

}  // namespace tessmoor
