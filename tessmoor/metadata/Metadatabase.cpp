#include "tessmoor/metadata/Metadatabase.h"

#include <array>
#include <stdexcept>
#include <string>

#include "platform/db/DatabaseFiles.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/DatabaseURL.h"

namespace tessmoor {
namespace {

// The statements are the stored schema of every metadatabase: SQLite keeps their text, and
// files made by earlier runs hold exactly these tables. They change only with a new migration.
constexpr std::array<const char*, 9> kCreateMetadataTablesStatements = {
    R"(CREATE TABLE "tessmoor_icloud_metadata" (
  "recordPrimaryKey" TEXT NOT NULL,
  "recordType" TEXT NOT NULL,
  "recordName" TEXT NOT NULL AS ("recordPrimaryKey" || ':' || "recordType"),
  "zoneName" TEXT NOT NULL,
  "ownerName" TEXT NOT NULL,
  "parentRecordPrimaryKey" TEXT,
  "parentRecordType" TEXT,
  "parentRecordName" TEXT AS ("parentRecordPrimaryKey" || ':' || "parentRecordType"),
  "lastKnownServerRecord" BLOB,
  "_lastKnownServerRecordAllFields" BLOB,
  "share" BLOB,
  "hasLastKnownServerRecord" INTEGER NOT NULL AS ("lastKnownServerRecord" IS NOT NULL),
  "isShared" INTEGER NOT NULL AS ("share" IS NOT NULL),
  "userModificationTime" INTEGER NOT NULL DEFAULT ("tessmoor_icloud_currentTime"()),
  "_isDeleted" INTEGER NOT NULL DEFAULT 0,

  PRIMARY KEY ("recordPrimaryKey", "recordType"),
  UNIQUE ("recordName")
) STRICT)",
    R"(CREATE INDEX "tessmoor_icloud_metadata_zoneID"
ON "tessmoor_icloud_metadata"("ownerName", "zoneName"))",
    R"(CREATE INDEX "tessmoor_icloud_metadata_parentRecordName"
ON "tessmoor_icloud_metadata"("parentRecordName"))",
    R"(CREATE INDEX "tessmoor_icloud_metadata_isShared"
ON "tessmoor_icloud_metadata"("isShared"))",
    R"(CREATE INDEX IF NOT EXISTS "tessmoor_icloud_metadata_hasLastKnownServerRecord"
ON "tessmoor_icloud_metadata"("hasLastKnownServerRecord"))",
    R"(CREATE TABLE "tessmoor_icloud_recordTypes" (
  "tableName" TEXT NOT NULL PRIMARY KEY,
  "schema" TEXT NOT NULL,
  "tableInfo" TEXT NOT NULL
) STRICT)",
    R"(CREATE TABLE "tessmoor_icloud_stateSerialization" (
  "scope" TEXT NOT NULL PRIMARY KEY,
  "data" TEXT NOT NULL
) STRICT)",
    R"(CREATE TABLE "tessmoor_icloud_unsyncedRecordIDs" (
  "recordName" TEXT NOT NULL,
  "zoneName" TEXT NOT NULL,
  "ownerName" TEXT NOT NULL,
  PRIMARY KEY ("recordName", "zoneName", "ownerName")
) STRICT)",
    R"(CREATE TABLE "tessmoor_icloud_pendingRecordZoneChanges" (
  "pendingRecordZoneChange" BLOB NOT NULL
) STRICT)",
};

// SQLite reads a name up to its first NUL byte: a name holding one would open another
// database than the one named.
const std::string& checkedName(const std::string& name) {
    if (name.find('\0') != std::string::npos) {
        throw std::invalid_argument("a metadatabase URL that holds a NUL byte");
    }
    return name;
}

std::shared_ptr<db::DatabaseWriter> openWriter(const DatabaseURL& url) {
    if (url.isInMemory()) {
        // The path of "file:NAME?mode=memory&cache=shared" is NAME, an ordinary file name:
        // opened as a path it would be a file in the working directory, shared by every run.
        return std::make_shared<db::DatabaseQueue>(checkedName(url.absoluteString));
    }
    // The sync engine's bookkeeping holds copies of the user's rows: as private as they are.
    db::makeDatabaseFilesPrivate(checkedName(url.path));
    return std::make_shared<db::DatabasePool>(url.path);
}

}  // namespace

void createMetadataTables(db::Database& db) {
    for (const char* statement : kCreateMetadataTablesStatements) {
        executeStatement(db, sql::QueryFragment(statement));
    }
}

void migrateMetadatabase(db::DatabaseWriter& writer) {
    db::DatabaseMigrator migrator;
    migrator.registerMigration(std::string(kCreateMetadataTablesMigration), createMetadataTables);
    // A column of its own, so that files made before it keep every row and the first
    // migration's stored text stays what earlier runs made.
    migrator.registerMigration(std::string(kKeepInFlightRecordsMigration), [](db::Database& db) {
        executeStatement(
            db, sql::QueryFragment("ALTER TABLE " + sql::quoteIdentifier(kMetadataTableName) +
                                   " ADD COLUMN " + sql::quoteIdentifier(kInFlightRecordColumn) +
                                   " BLOB"));
    });
    migrator.registerMigration(
        std::string(kKeepMovedRecordDeletionsMigration), [](db::Database& db) {
            executeStatement(
                db, sql::QueryFragment("CREATE TABLE " +
                                       sql::quoteIdentifier(kMovedRecordDeletionsTableName) + R"( (
  "recordName" TEXT NOT NULL,
  "zoneName" TEXT NOT NULL,
  "ownerName" TEXT NOT NULL,
  PRIMARY KEY ("recordName", "zoneName", "ownerName")
) STRICT)"));
        });
    // Rows of files made before it start unmarked: their server and in-flight copies still
    // tell what reached the server, save for rows a zone move has cleared already.
    migrator.registerMigration(std::string(kRememberReachedServerMigration), [](db::Database& db) {
        executeStatement(
            db, sql::QueryFragment("ALTER TABLE " + sql::quoteIdentifier(kMetadataTableName) +
                                   " ADD COLUMN " + sql::quoteIdentifier(kReachedServerColumn) +
                                   " INTEGER NOT NULL DEFAULT 0"));
    });
    // Lives kept by files made before it start unmarked: their deletions were queued already.
    migrator.registerMigration(
        std::string(kDeferFollowedLivesDeletionsMigration), [](db::Database& db) {
            executeStatement(
                db, sql::QueryFragment(
                        "ALTER TABLE " + sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
                        " ADD COLUMN " + sql::quoteIdentifier(kDeletionDeferredColumn) +
                        " INTEGER NOT NULL DEFAULT 0"));
        });
    // Lives kept by files made before it start with no record: their deletions go out as
    // before, whatever the server holds.
    migrator.registerMigration(
        std::string(kRememberKeptLivesRecordsMigration), [](db::Database& db) {
            executeStatement(
                db,
                sql::QueryFragment(
                    "ALTER TABLE " + sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
                    " ADD COLUMN " + sql::quoteIdentifier(kKeptLifeServerRecordColumn) + " BLOB"));
        });
    migrator.migrate(writer);
}

std::shared_ptr<db::DatabaseWriter> openMetadatabase(std::string_view url,
                                                     const foundation::Logger& logger) {
    const auto parsed = DatabaseURL::parse(url);
    logger.debug("Metadatabase connection:\nopen \"" + parsed.path + "\"");
    if (parsed.isInMemory() &&
        foundation::currentDependencies().context == foundation::DependencyContext::live) {
        throw InMemoryDatabase();
    }
    auto writer = openWriter(parsed);
    migrateMetadatabase(*writer);
    return writer;
}

}  // namespace tessmoor
