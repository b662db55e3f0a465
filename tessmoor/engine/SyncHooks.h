#pragma once

#include <optional>
#include <string>

#include "platform/db/Database.h"

// The capture lives on one connection of the user database, its writer: the metadatabase
// attached as "tessmoor_icloud", the library's SQL functions, and temporary triggers on the
// metadata table and on every synchronized table. Read-only connections get none of it.
namespace tessmoor {

class SyncEngine;

// Sets up `db`, the writer connection, inside the caller's write: when a database is already
// attached as "tessmoor_icloud", checks that it is the engine's metadatabase (by file name;
// an attachment without a file passes in a preview and for an engine whose metadatabase is
// the shared in-memory one), else throws SchemaError metadatabaseMismatch; when none is,
// attaches the engine's metadatabase. Then installs the
// capture for the engine's tables, a table's single foreign key making its rows children.
// Running it again re-registers the functions and leaves the rest as it is. Errors are thrown
// at once; the caller's transaction decides what stays.
void installSyncHooks(db::Database& db, SyncEngine& engine);

// Drops every trigger of the capture in one write of the user database with the
// synchronizing flag set; a missing trigger fails it. The metadatabase keeps its rows.
void dropSyncTriggers(SyncEngine& engine);

// Undoes the capture: drops every trigger in one write of the user database with the
// synchronizing flag set (a missing trigger fails it, and then nothing else happens), then
// empties the metadatabase and migrates it again, so its tables exist empty; no write of the
// user database runs from the erase to the end of the migration. The functions and the
// attachment stay on the connection.
void removeSyncHooks(SyncEngine& engine);

// Attaches to `db` the metadatabase that belongs to its main database and to the container
// `containerIdentifier` (else "container" outside live runs; a live run without one throws
// SchemaError noCloudKitContainer). For applications that prepare their own connections. The
// metadatabase is opened once to make sure it can be, not migrated and not kept. Throws
// SchemaError unknown when the connection names no main database, InvalidDatabasePath, and
// errors of opening or of the ATTACH (a second attachment fails there).
void attachSyncMetadatabase(db::Database& db,
                            const std::optional<std::string>& containerIdentifier = std::nullopt);

}  // namespace tessmoor
