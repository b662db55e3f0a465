#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Logger.h"

namespace tessmoor {

// The metadatabase: the SQLite database beside the user database in which the sync engine
// keeps its bookkeeping, in five tables created by one migration.

// The prefix of every table, index, trigger and SQL function of the sync engine, and the
// schema name under which the metadatabase is attached to the user database.
inline constexpr std::string_view kMetadatabaseSchemaName = "tessmoor_icloud";

inline constexpr std::string_view kMetadataTableName = "tessmoor_icloud_metadata";
inline constexpr std::string_view kRecordTypesTableName = "tessmoor_icloud_recordTypes";
inline constexpr std::string_view kStateSerializationTableName =
    "tessmoor_icloud_stateSerialization";
inline constexpr std::string_view kUnsyncedRecordIDsTableName = "tessmoor_icloud_unsyncedRecordIDs";
inline constexpr std::string_view kPendingRecordZoneChangesTableName =
    "tessmoor_icloud_pendingRecordZoneChanges";
// The lives of records in zones their rows have left (a move to another zone, by this device's
// user or by a merge that followed another device's), each a life that reached the server and
// has not ended: kept until its deletion is settled or a fetched deletion ends it, or taken
// back by its row when the row moves into that zone again. No metadata row stands for them
// meanwhile, so without this table their deletion would live in an engine's memory alone, and
// a stop before it is sent would leave them on the server for good. Columns "recordName",
// "zoneName", "ownerName" (the life's record ID), kDeletionDeferredColumn and
// kKeptLifeServerRecordColumn.
inline constexpr std::string_view kMovedRecordDeletionsTableName =
    "tessmoor_icloud_movedRecordDeletions";

// The identifier under which the migrator records that the tables exist.
inline constexpr std::string_view kCreateMetadataTablesMigration = "Create Metadata Tables";
// The identifier of the migration that adds kInFlightRecordColumn to the metadata table.
inline constexpr std::string_view kKeepInFlightRecordsMigration = "Keep In-Flight Records";
// The identifier of the migration that creates kMovedRecordDeletionsTableName.
inline constexpr std::string_view kKeepMovedRecordDeletionsMigration =
    "Keep Moved Record Deletions";
// The identifier of the migration that adds kReachedServerColumn to the metadata table.
inline constexpr std::string_view kRememberReachedServerMigration = "Remember Reached Server";
// The identifier of the migration that adds kDeletionDeferredColumn to
// kMovedRecordDeletionsTableName.
inline constexpr std::string_view kDeferFollowedLivesDeletionsMigration =
    "Defer Followed Lives Deletions";
// The identifier of the migration that adds kKeptLifeServerRecordColumn to
// kMovedRecordDeletionsTableName.
inline constexpr std::string_view kRememberKeptLivesRecordsMigration =
    "Remember Kept Lives Records";

// The metadata column that holds, with all its fields, the first record handed to an engine
// for sending since the server last confirmed a save of the row; NULL when none waits.
inline constexpr std::string_view kInFlightRecordColumn = "_inFlightRecord";

// The metadata column that remembers, as 1, that the row's life in its current zone reached
// the server and has not ended although the row holds no copy that tells it: the row moved
// into a zone whose life it had left kept (kMovedRecordDeletionsTableName). 0 otherwise, and
// again 0 once a deletion of the row's record in its zone is confirmed. See
// SyncMetadata::TableColumns::reachedServer.
inline constexpr std::string_view kReachedServerColumn = "_reachedServer";

// The column of kMovedRecordDeletionsTableName that marks, as 1, a life the engine left when
// its merge took the row to another device's record in another zone: that device moved the
// row, and its move deletes what it knows of; the life left here may hold that device's later
// writes (a move undone there), which a deletion from here would take with it. Its deletion
// waits until the row is deleted here (by its user or by a fetched deletion) or moved by this
// device's user, and is then queued, the mark cleared. A move of the user's back into that
// life's zone leaves it kept and marked, its deletion still the other device's, while the row
// lives there: until the row's save there is confirmed, a fetched deletion of it ends that life
// and not the row. 0 for every other kept life, whose deletion is queued when it is kept.
inline constexpr std::string_view kDeletionDeferredColumn = "_deletionDeferred";

// The column of kMovedRecordDeletionsTableName that holds the system fields of the last version
// of the kept life's record this device knew of (its row's server copy when the row left the
// zone), NULL when it knew none. The server dates a record's creation once, when a save makes
// it in its zone, and keeps that date on every later version: a record there created later is
// a life begun after the kept one ended on the server, which the kept deletion does not stand
// for. The server's deletion takes whatever it holds under the ID, so only this date tells the
// two apart once the deletion's answer is lost (a relaunch while it was out) and it goes out
// again.
inline constexpr std::string_view kKeptLifeServerRecordColumn = "_lastKnownServerRecord";

// The metadatabase would be opened in memory in a live run, where its bookkeeping would be
// lost with the process.
class InMemoryDatabase final : public foundation::Error {
public:
    std::string typeName() const override { return "InMemoryDatabase"; }
};

// Opens the metadatabase at `url` (a file path or a "file:" URI, see DatabaseURL) and brings
// it up to date with its migrations (migrateMetadatabase).
//
// First of all, before any check, `logger` gets the debug entry
// "Metadatabase connection:\nopen \"<path>\"" with the URL's decoded path. Then:
// - a URL that names an in-memory database throws InMemoryDatabase in the live context and
//   opens nothing; in previews and tests the whole URI is opened on one db::DatabaseQueue, so a
//   shared-cache name such as "file:tessmoor_icloud?mode=memory&cache=shared" stays in memory
//   (its path is never taken for a file name);
// - any other URL is opened as a db::DatabasePool at the decoded path, whose `path()` is then
//   that path, with the access layer's default configuration; first the file and those SQLite
//   keeps beside it are kept to the user alone (db::makeDatabaseFilesPrivate, whose
//   std::filesystem::filesystem_error reaches the caller when one is another user's).
// Errors of opening and migrating reach the caller unchanged (a file that is no database, a
// table of the same name in a file whose migration is not recorded); the database is closed
// again and no part of the migration stays behind. Runs on the calling thread.
std::shared_ptr<db::DatabaseWriter> openMetadatabase(std::string_view url,
                                                     const foundation::Logger& logger);

// Applies "Create Metadata Tables", "Keep In-Flight Records", "Keep Moved Record Deletions",
// "Remember Reached Server", "Defer Followed Lives Deletions" and "Remember Kept Lives Records"
// to `writer`, in that order, each
// when it is not recorded there: after an erase of the metadatabase it creates the tables and
// indexes again, empty; a file made before a later one gets its column or table. Throws the
// migration's error. Not from inside an access of `writer`.
void migrateMetadatabase(db::DatabaseWriter& writer);

// The body of the migration: creates the five tables and four indexes with the system's nine
// statements, in order, on `db`. The first failing statement throws and the rest do not run;
// the caller's transaction decides the fate of those that ran.
void createMetadataTables(db::Database& db);

}  // namespace tessmoor
