/*
 * Thin wrappers over UnsyncedRecordID's queries, each run on the caller's connection. The bulk
 * delete is split into IN-list chunks, the membership test selects a constant, and the scope test
 * looks only at a zone's owner name.
 */
#include "tessmoor/exchange/UnsyncedRecordIDs.h"

#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"

namespace tessmoor {

std::vector<ck::RecordID> loadUnsyncedRecordIDs(db::Database& db) {
    std::vector<ck::RecordID> recordIDs;
    for (const UnsyncedRecordID& row :
         fetchAllUnsyncedRecordIDs(db, UnsyncedRecordID::selectAll())) {
        recordIDs.push_back(row.recordID());
    }
    return recordIDs;
}

void deleteUnsyncedRecordIDs(db::Database& db, std::span<const ck::RecordID> recordIDs) {
    // Each chunk's size follows kBindingsPerRecordID bindings per ID, so no single DELETE binds
    // more values than the connection allows.
    forEachInListChunk(db, recordIDs, kBindingsPerRecordID,
                       [&db](std::span<const ck::RecordID> chunk) {
                           executeStatement(db, UnsyncedRecordID::deleteRecordIDs(chunk));
                       });
}

void deleteUnsyncedRecordID(db::Database& db, const ck::RecordID& recordID) {
    executeStatement(db, UnsyncedRecordID::deleteRecordID(recordID));
}

bool isUnsyncedRecordID(db::Database& db, const ck::RecordID& recordID) {
    // Selects the constant 1 rather than the row itself, so only whether a row matched is read.
    return fetchOneValue<std::int64_t>(db, sql::Select(UnsyncedRecordID::tableDescription())
                                               .column(sql::QueryFragment("1"))
                                               .where(UnsyncedRecordID::find(recordID)))
        .has_value();
}

bool isRecordIDOfScope(const ck::RecordID& recordID, ck::DatabaseScope scope) {
    // Example: an owner equal to kCurrentUserDefaultName is of the private scope and not of the
    // shared one; any other owner is the reverse.
    const bool isCurrentUsers = recordID.zoneID().ownerName() == ck::kCurrentUserDefaultName;
    return scope == ck::DatabaseScope::privateDatabase ? isCurrentUsers : !isCurrentUsers;
}

}  // namespace tessmoor
