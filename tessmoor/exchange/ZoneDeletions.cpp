/*
 * Applies the zone deletions the sync engine reports. handleFetchedDatabaseChanges runs
 * applyZoneDeletions inside one write of the user database. Each deletion is first noted to the
 * engine and then handled by its reason: deleted and purged zones lose their rows, while an
 * encrypted data reset queues saves of every row of the zone's tables. deleteZoneRows groups the
 * zone's metadata by record type, deletes the rows of synchronized tables through the
 * cascade-aware deletion, and then forgets the unsynced IDs and metadata left without rows. A
 * deleted default zone is queued to be saved again only once the write has returned.
 */
#include "tessmoor/exchange/ZoneDeletions.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/ZoneDeletionReason.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/exchange/CascadedDeletions.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"

namespace tessmoor {
namespace {

inline constexpr std::string_view kUnknownDeletionReasonMessage = "Unknown deletion reason: ";

// A stored server record as the reset reads it. One that no longer decodes is reported and
// counts as none: failing the read would roll back the whole event's write, and the server
// does not report the event again, so every other zone deletion of it would be lost.
struct ServerRecordOrNone {
    // A NULL column yields nullptr without a report. Only bytes that decodeSystemFields rejects
    // are reported.
    static std::shared_ptr<ck::Record> decode(sql::QueryDecoder& decoder) {
        const auto bytes = decoder.decodeBytes();
        if (!bytes) return nullptr;
        try {
            return decodeSystemFields<ck::Record>(*bytes);
        } catch (...) {
            foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
            return nullptr;
        }
    }
};

// Removes what of the zone's records the rows no longer stand for: a record awaited from the
// zone can never be fetched again, and the metadata of a record that has no row would keep the
// record known to this device.
void forgetZoneRecordsWithoutRows(db::Database& db, const ck::RecordZoneID& zoneID,
                                  std::span<const SynchronizableTable* const> tables) {
    // Every unsynced ID whose zone name and owner name both match goes, whatever its record type.
    const auto& unsynced = UnsyncedRecordID::tableDescription();
    executeStatement(db, sql::QueryFragment("DELETE FROM ")
                             .append(sql::quoteIdentifier(unsynced.name))
                             .append(" WHERE ")
                             .append(unsynced.columnReference("zoneName"))
                             .append(" = ")
                             .bind(zoneID.zoneName())
                             .append(" AND ")
                             .append(unsynced.columnReference("ownerName"))
                             .append(" = ")
                             .bind(zoneID.ownerName()));
    const auto& metadata = SyncMetadata::tableDescription();
    // Only the tables passed in are swept. The NOT EXISTS ties the table's primary key to the
    // metadata's recordPrimaryKey, so the metadata of rows that are still present stays, for
    // example rows whose deletion failed and was reported.
    for (const SynchronizableTable* table : tables) {
        const auto& description = table->description();
        executeStatement(db,
                         sql::QueryFragment("DELETE FROM ")
                             .append(sql::quoteIdentifier(metadata.name))
                             .append(" WHERE ")
                             .append(findMetadataInZone(zoneID))
                             .append(" AND ")
                             .append(metadata.columnReference("recordType"))
                             .append(" = ")
                             .bind(table->tableName())
                             .append(" AND NOT EXISTS (SELECT 1 FROM " +
                                     sql::quoteIdentifier(description.name) + " WHERE ")
                             .append(description.columnReference(table->primaryKeyColumn().name))
                             .append(" = ")
                             .append(metadata.columnReference("recordPrimaryKey"))
                             .append(")"));
    }
}

const SynchronizableTable* synchronizedTable(const SyncEngine& engine,
                                             const std::string& recordType) {
    // Gives nullptr for a record type with no entry in the engine's tables, and otherwise a
    // pointer into the engine's map.
    const auto found = engine.tablesByName().find(recordType);
    return found == engine.tablesByName().end() ? nullptr : &found->second;
}

}  // namespace

void handleFetchedDatabaseChanges(SyncEngine& engine,
                                  const std::vector<ck::RecordZoneID>& modifications,
                                  const std::vector<ck::SyncEngineEvent::ZoneDeletion>& deletions,
                                  SyncEngineProtocol& syncEngine) {
    (void)modifications;
    bool recreateDefaultZone = false;
    try {
        // The write returns applyZoneDeletions' result. A throw out of it is reported and ends the
        // handling, so no zone save is queued.
        recreateDefaultZone = engine.userDatabase().write([&](db::Database& db) {
            return applyZoneDeletions(engine, db, deletions, syncEngine);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        return;
    }
    // Queued after the write has returned, so the zone is saved only when the zone deletions were
    // written without error.
    if (recreateDefaultZone) {
        syncEngine.state()->add(
            std::vector{ck::PendingDatabaseChange::saveZone(engine.defaultZone())});
    }
}

bool applyZoneDeletions(SyncEngine& engine, db::Database& db,
                        std::span<const ck::SyncEngineEvent::ZoneDeletion> deletions,
                        SyncEngineProtocol& syncEngine) {
    // Set to true when a deleted or purged zone equals the engine's default zone.
    bool recreateDefaultZone = false;
    for (const auto& [zoneID, reason] : deletions) {
        // The zone goes to noteZonesOnServer as its second argument, one zone per call, before its
        // rows are touched and whatever its reason.
        engine.noteZonesOnServer({}, std::span<const ck::RecordZoneID>(&zoneID, 1));
        switch (reason) {
            case ck::ZoneDeletionReason::deleted:
            case ck::ZoneDeletionReason::purged:
                deleteZoneRows(engine, db, zoneID);
                if (zoneID == engine.defaultZone().zoneID()) recreateDefaultZone = true;
                // continue skips the report below, which only a reason outside the three cases
                // reaches.
                continue;
            case ck::ZoneDeletionReason::encryptedDataReset:
                reuploadZoneRecords(engine, db, zoneID, syncEngine);
                continue;
        }
        // An unknown reason is reported and its zone left as it is; the loop goes on with the next
        // deletion.
        foundation::reportIssue(std::string(kUnknownDeletionReasonMessage) +
                                ck::description(reason));
    }
    return recreateDefaultZone;
}

void deleteZoneRows(SyncEngine& engine, db::Database& db, const ck::RecordZoneID& zoneID) {
    const auto& metadata = SyncMetadata::tableDescription();
    // One (recordType, primaryKey) pair per metadata row in the zone.
    const auto pairs =
        fetchAllMetadataPairs(db, sql::Select(metadata)
                                      .column(metadata.columnReference("recordType"))
                                      .column(metadata.columnReference("recordPrimaryKey"))
                                      .where(findMetadataInZone(zoneID)));

    // The keys of each record type, the types in the order the rows first name them.
    std::vector<std::pair<std::string, std::vector<std::string>>> keysByType;
    // Maps each type to its index in keysByType. Example: the pairs (A, 1), (B, 2), (A, 3) give
    // [(A, [1, 3]), (B, [2])].
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& [recordType, primaryKey] : pairs) {
        const auto [position, added] = positions.try_emplace(recordType, keysByType.size());
        if (added) keysByType.emplace_back(recordType, std::vector<std::string>{});
        keysByType[position->second].second.push_back(primaryKey);
    }

    std::vector<const SynchronizableTable*> tables;
    for (const auto& [recordType, keys] : keysByType) {
        const auto* table = synchronizedTable(engine, recordType);
        // A type without a synchronized table is skipped and also left out of `tables`, so the
        // sweep below keeps its metadata.
        if (!table) continue;
        tables.push_back(table);
        // A failure in one table is reported and the loop goes on; that table's rows stay, and so
        // does their metadata.
        try {
            deleteRowsByPrimaryKeys(engine, db, keys, *table, zoneID);
        } catch (...) {
            foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        }
    }
    // Runs after the deletions, so the NOT EXISTS test sees the rows already removed.
    forgetZoneRecordsWithoutRows(db, zoneID, tables);
}

void reuploadZoneRecords(SyncEngine& engine, db::Database& db, const ck::RecordZoneID& zoneID,
                         SyncEngineProtocol& syncEngine) {
    const auto& metadata = SyncMetadata::tableDescription();
    // Reads every stored server copy across all zones. The zone filter is applied after decoding,
    // at the loop below.
    const auto records = fetchAllValues<ServerRecordOrNone>(
        db, sql::Select(metadata)
                .column(metadata.columnReference("lastKnownServerRecord"))
                .where(SyncMetadata::TableColumns::hasLastKnownServerRecord()));

    std::vector<std::string> recordTypes;
    std::unordered_set<std::string> seen;
    for (const auto& record : records) {
        if (!record || record->recordID().zoneID() != zoneID) continue;
        // Each record type is kept once, in the order it is first seen.
        if (seen.insert(record->recordType()).second) recordTypes.push_back(record->recordType());
    }

    std::vector<ck::PendingRecordZoneChange> changes;
    for (const auto& recordType : recordTypes) {
        const auto* table = synchronizedTable(engine, recordType);
        if (!table) continue;
        // A table whose read fails is reported; the saves of the other tables are still queued.
        try {
            auto saves = pendingSavesOfAllRows(db, zoneID, *table);
            changes.insert(changes.end(), std::make_move_iterator(saves.begin()),
                           std::make_move_iterator(saves.end()));
        } catch (...) {
            foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        }
    }
    // Every collected save is added in one call, even when the list is empty.
    syncEngine.state()->add(changes);
}

void deleteRowsByPrimaryKeys(const SyncEngine& engine, db::Database& db,
                             std::span<const std::string> keys, const SynchronizableTable& table,
                             const ck::RecordZoneID& zoneID) {
    const auto& description = table.description();
    const auto keyColumn = description.columnReference(table.primaryKeyColumn().name);
    // One binding per key, so each chunk becomes a single IN list within the connection's binding
    // limit.
    forEachInListChunk(db, keys, 1, [&](std::span<const std::string> chunk) {
        auto condition = sql::QueryFragment(keyColumn).append(" IN (");
        for (std::size_t index = 0; index < chunk.size(); ++index) {
            if (index > 0) condition.append(", ");
            condition.bind(chunk[index]);
        }
        condition.append(")");
        // The zone's own records went with the zone; only rows of other zones that go by
        // cascade are still on the server.
        deleteRowsKeepingCascadedDeletions(engine, db, table, condition, &zoneID);
    });
}

std::vector<ck::PendingRecordZoneChange> pendingSavesOfAllRows(db::Database& db,
                                                               const ck::RecordZoneID& zoneID,
                                                               const SynchronizableTable& table) {
    const auto& description = table.description();
    // The select has no WHERE, so every row of the table yields a record name, and each becomes a
    // save with its record ID in `zoneID`.
    const auto recordNames = fetchAllValues<std::string>(
        db, sql::Select(description).column(recordNameExpression(description)));
    std::vector<ck::PendingRecordZoneChange> saves;
    saves.reserve(recordNames.size());
    for (const auto& recordName : recordNames) {
        saves.push_back(ck::PendingRecordZoneChange::saveRecord(ck::RecordID(recordName, zoneID)));
    }
    return saves;
}

}  // namespace tessmoor
