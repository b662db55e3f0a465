#pragma once

#include <span>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/db/Database.h"

// The reads and deletes of "tessmoor_icloud_unsyncedRecordIDs", the records to fetch again
// because their local write failed on a missing parent. Each runs on the connection the
// caller lends, inside the caller's transaction, and throws the database's errors.
namespace tessmoor {

// Every stored ID, each once, in the order SQLite gives them.
std::vector<ck::RecordID> loadUnsyncedRecordIDs(db::Database& db);

// Deletes the rows of `recordIDs`, one DELETE per chunk of IDs that the connection can bind.
void deleteUnsyncedRecordIDs(db::Database& db, std::span<const ck::RecordID> recordIDs);

// Deletes the row of one ID.
void deleteUnsyncedRecordID(db::Database& db, const ck::RecordID& recordID);

// Whether `recordID` is stored: a newer record of it waits for its parent to be merged.
bool isUnsyncedRecordID(db::Database& db, const ck::RecordID& recordID);

// Whether a record ID lives in the database of `scope`: zones of the current user
// (ck::kCurrentUserDefaultName) in the private database, every other owner's in the shared
// one.
bool isRecordIDOfScope(const ck::RecordID& recordID, ck::DatabaseScope scope);

}  // namespace tessmoor
