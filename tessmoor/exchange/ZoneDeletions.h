#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/db/Database.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/engine/SynchronizableTable.h"

// What the engine does when the server reports zones deleted, purged or reset.
//
// A zone's rows are the rows whose metadata names it, zone name and owner name alike; both
// come from the server and are only ever bound. Tables and record types are visited in the
// order the reads first meet them, so a run can be repeated.
namespace tessmoor {

// Follows the zone deletions of one fetch of `syncEngine`'s database: one write of the user
// database for the whole event (also for no deletion), then, when the default zone was
// deleted or purged, the save of the default zone queued on `syncEngine`. A failed write is
// reported as "Tessmoor CloudKit Failure" with the error and queues nothing. The modified
// zones need nothing. Blocks; never throws.
void handleFetchedDatabaseChanges(SyncEngine& engine,
                                  const std::vector<ck::RecordZoneID>& modifications,
                                  const std::vector<ck::SyncEngineEvent::ZoneDeletion>& deletions,
                                  SyncEngineProtocol& syncEngine);

// The body of that write: each deletion in order. A deleted or purged zone loses its rows, a
// reset zone has its tables queued again, an unknown reason is reported as "Unknown deletion
// reason: " and its description. True when the default zone was deleted or purged. Throws
// the first failed metadata read; the caller's transaction then rolls back.
bool applyZoneDeletions(SyncEngine& engine, db::Database& db,
                        std::span<const ck::SyncEngineEvent::ZoneDeletion> deletions,
                        SyncEngineProtocol& syncEngine);

// Deletes the rows of every synchronized table that the metadata places in `zoneID`, as the
// engine's own change (the caller's write has the synchronizing flag set), so their triggers
// drop their metadata and queue nothing. Rows of other zones that go with them by ON DELETE
// CASCADE and that the server has get their deletion queued instead
// (deleteRowsKeepingCascadedDeletions). Then the zone's unsynced record IDs go, and so does
// the metadata of the zone's records of those tables that has no row (a child that waited for
// its parent): neither can be fetched again. Metadata of other record types stays. A table
// whose row DELETE fails is reported as "Tessmoor CloudKit Failure" and the others go on.
// Throws when the metadata read or the removal of the zone's records fails.
void deleteZoneRows(SyncEngine& engine, db::Database& db, const ck::RecordZoneID& zoneID);

// Queues on `syncEngine` a save into `zoneID` of every row of each synchronized table that has
// a last known server record in `zoneID`, in one add, also an empty one. A stored server
// record that does not decode is reported as "Tessmoor CloudKit Failure" and taken as none; a
// table whose read fails is reported the same way and the others go on. Throws when the
// metadata read fails. Changes no row.
void reuploadZoneRecords(SyncEngine& engine, db::Database& db, const ck::RecordZoneID& zoneID,
                         SyncEngineProtocol& syncEngine);

// Deletes the rows of `table` whose primary key is one of `keys` (each bound as text), one
// DELETE per chunk of keys that the connection can bind, keeping the deletions of cascaded
// rows outside `zoneID` that the server has. Throws the database's errors.
void deleteRowsByPrimaryKeys(const SyncEngine& engine, db::Database& db,
                             std::span<const std::string> keys, const SynchronizableTable& table,
                             const ck::RecordZoneID& zoneID);

// A save into `zoneID` of every row of `table`, by its record name, in the order the rows
// come. Throws the database's errors.
std::vector<ck::PendingRecordZoneChange> pendingSavesOfAllRows(db::Database& db,
                                                               const ck::RecordZoneID& zoneID,
                                                               const SynchronizableTable& table);

}  // namespace tessmoor
