#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/db/Database.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "platform/sql/Statement.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/StatementOperations.h"

namespace tessmoor {

// One row of "tessmoor_icloud_unsyncedRecordIDs": a record whose local copy is known to be
// out of step with the cloud and that must be fetched again (its write failed on a missing
// parent, or the server refused its deletion for a reference).
//
// The three columns are together the table's key, so a record ID has at most one row. The
// statements name the table without a schema: they run on the user database, where SQLite
// finds it in the attached metadatabase.
struct UnsyncedRecordID {
    std::string recordName;
    std::string zoneName;
    std::string ownerName;

    UnsyncedRecordID(std::string recordName, std::string zoneName, std::string ownerName);
    explicit UnsyncedRecordID(const ck::RecordID& recordID);

    // The record ID back: the record name in the zone of that name and owner.
    ck::RecordID recordID() const;

    // "recordName", "zoneName", "ownerName"; no primary key is declared to the builders.
    static const sql::TableDescription& tableDescription();
    // Reads the three texts; sql::MissingRequiredColumn names the first NULL one.
    static UnsyncedRecordID decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    // The row of one record ID, the three names compared with bound texts.
    static sql::QueryFragment find(const ck::RecordID& recordID);
    // The rows of all the record IDs:
    // ("tessmoor_icloud_unsyncedRecordIDs"."recordName", "tessmoor_icloud_unsyncedRecordIDs"
    // ."zoneName", "tessmoor_icloud_unsyncedRecordIDs"."ownerName") IN ((?, ?, ?), ...)
    // in the order given. An empty list matches no row; a list too long for SQLite's bound
    // parameters fails at preparation ("too many SQL variables") and changes nothing.
    static sql::QueryFragment findAll(std::span<const ck::RecordID> recordIDs);

    // Every row: the three columns, no filter, no order.
    static sql::Select selectAll();
    // Inserts the record ID; ON CONFLICT DO NOTHING (no target) leaves a stored one alone.
    static sql::Insert insert(const ck::RecordID& recordID);
    // Deletes the row of one record ID, or of each of several (`findAll`).
    static sql::Delete deleteRecordID(const ck::RecordID& recordID);
    static sql::Delete deleteRecordIDs(std::span<const ck::RecordID> recordIDs);

    friend bool operator==(const UnsyncedRecordID&, const UnsyncedRecordID&) = default;
};

// Every row of `statement`, a query on the unsynced record IDs that keeps their three
// columns in order, in the order SQLite returns them. Runs inside a read or write of the
// database; throws what preparing, stepping or decoding throws, and returns nothing partial.
template <sql::Statement S>
std::vector<UnsyncedRecordID> fetchAllUnsyncedRecordIDs(db::Database& db, const S& statement) {
    return fetchAllTableRows<UnsyncedRecordID>(db, statement);
}

}  // namespace tessmoor
