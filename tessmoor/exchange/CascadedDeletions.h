#pragma once

#include "platform/cloudkit/RecordZoneID.h"
#include "platform/db/Database.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SynchronizableTable.h"

// Rows that the engine's own deletions take along through ON DELETE CASCADE.
//
// When the engine deletes rows because the server no longer has them (a fetched deletion, a
// deleted zone), it writes with the synchronizing flag set, so the capture drops the metadata
// of every row that goes and queues nothing. That is right for the rows the server deleted,
// but not for the rows that a foreign key's ON DELETE CASCADE removes with them: the server
// may still hold those (a child saved by another device while the parent was being deleted
// there, whose record the server kept), and nothing would ever delete them there. The other
// devices then fetch a child whose parent never comes and wait for it for ever.
//
// So a cascaded row whose record reached the server (SyncMetadata::TableColumns::reachedServer)
// keeps its metadata, marked deleted, and its deletion is queued exactly as a local deletion
// of the row would queue it. A cascaded row the server never had just loses its metadata.
//
// Rows that ON DELETE SET NULL or SET DEFAULT changes under the flag are the same case: the
// server keeps them naming the deleted parent. Those the server has are rewritten after the
// delete as the user's own change, so their new foreign-key value is queued for sending.
namespace tessmoor {

// Deletes the rows of `table` that satisfy `condition` (a condition on the table's own
// columns, used as the WHERE of one DELETE and of one SELECT), inside the caller's write on
// `db`, which has the synchronizing flag set. Rows of other synchronized tables removed by
// ON DELETE CASCADE, at any depth, whose record reached the server and whose metadata lies
// outside `deletedZone` (when given: a zone the server deleted with all its records) end
// with that metadata marked deleted and their deletion parked for the engines; others lose
// their metadata as the capture drops it. Rows of synchronized tables that ON DELETE SET
// NULL or SET DEFAULT changes, whose record reached the server and whose metadata lies outside
// `deletedZone`, have their save parked as for a local edit. When no synchronized table
// cascades from `table` or is reset by it, this is the DELETE alone. Throws the database's errors
// (an archive of a cascaded row's metadata that no longer decodes among them).
void deleteRowsKeepingCascadedDeletions(const SyncEngine& engine, db::Database& db,
                                        const SynchronizableTable& table,
                                        const sql::QueryFragment& condition,
                                        const ck::RecordZoneID* deletedZone = nullptr);

}  // namespace tessmoor
