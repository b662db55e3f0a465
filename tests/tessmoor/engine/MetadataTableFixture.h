#pragma once

#include <string>

#include "platform/db/Database.h"

namespace enginetest {

// The sync metadata table as the metadatabase creates it, for statements that update its
// rows. Rows inserted here give "userModificationTime" explicitly: its default calls a SQL
// function that only the engine's connections register.
inline void createMetadataTable(db::Database& db) {
    db.execute(
        "CREATE TABLE \"tessmoor_icloud_metadata\" (\n"
        "  \"recordPrimaryKey\" TEXT NOT NULL,\n"
        "  \"recordType\" TEXT NOT NULL,\n"
        "  \"recordName\" TEXT NOT NULL AS (\"recordPrimaryKey\" || ':' || \"recordType\"),\n"
        "  \"zoneName\" TEXT NOT NULL,\n"
        "  \"ownerName\" TEXT NOT NULL,\n"
        "  \"parentRecordPrimaryKey\" TEXT,\n"
        "  \"parentRecordType\" TEXT,\n"
        "  \"parentRecordName\" TEXT AS (\"parentRecordPrimaryKey\" || ':' || "
        "\"parentRecordType\"),\n"
        "  \"lastKnownServerRecord\" BLOB,\n"
        "  \"_lastKnownServerRecordAllFields\" BLOB,\n"
        "  \"share\" BLOB,\n"
        "  \"hasLastKnownServerRecord\" INTEGER NOT NULL AS (\"lastKnownServerRecord\" IS NOT "
        "NULL),\n"
        "  \"isShared\" INTEGER NOT NULL AS (\"share\" IS NOT NULL),\n"
        "  \"userModificationTime\" INTEGER NOT NULL DEFAULT "
        "(\"tessmoor_icloud_currentTime\"()),\n"
        "  \"_isDeleted\" INTEGER NOT NULL DEFAULT 0,\n"
        "\n"
        "  PRIMARY KEY (\"recordPrimaryKey\", \"recordType\"),\n"
        "  UNIQUE (\"recordName\")\n"
        ") STRICT");
}

}  // namespace enginetest
