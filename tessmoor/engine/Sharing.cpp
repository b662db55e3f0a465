/*
 * Implements record sharing on the sync engine. `shareRecord` checks the engine, table and row,
 * then finds the row's metadata by record name and fetches the root record from the server. It
 * reuses the share the metadata points at if the server still holds it, otherwise it makes one. It
 * saves the share and root together, then writes the saved root's server columns and the share's
 * system fields into the metadata table, reached through the user database where that table is
 * attached. `unshareRecord` deletes the share by its ID. `acceptShareMetadata` accepts the share
 * and then fetches the shared zone. Failures are `SharingError` values whose reasons map to text
 * through a visitor.
 */
#include "tessmoor/engine/Sharing.h"

#include <algorithm>
#include <utility>

#include "platform/cloudkit/HashCombine.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordName.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"

namespace tessmoor {
namespace {

// `std::visit` needs an overload for every alternative of `Reason`. Adding a reason to the variant
// therefore means adding its text here, or `message` no longer compiles.
struct ReasonMessage {
    std::string operator()(const SharingError::RecordNotRoot&) const {
        return "Only root records are shareable, but parent record(s) detected via foreign "
               "key(s).";
    }
    std::string operator()(const SharingError::ShareCouldNotBeCreated&) const {
        return "A 'CKShare' could not be created in iCloud.";
    }
    std::string operator()(const SharingError::RecordMetadataNotFound&) const {
        return "No sync metadata found for record. Has the record been saved to the database "
               "and synchronized to iCloud? Invoke 'SyncEngine.sendChanges()' to force "
               "synchronization.";
    }
    std::string operator()(const SharingError::RecordTableNotSynchronized&) const {
        return "Table is not shareable: table type not passed to 'tables' parameter of "
               "'SyncEngine.init'.";
    }
    std::string operator()(const SharingError::RecordTablePrivate&) const {
        return "Private tables are not shareable: table type passed to 'privateTables' "
               "parameter of 'SyncEngine.init'.";
    }
    std::string operator()(const SharingError::SyncEngineNotRunning&) const {
        return "Sync engine is not running. Make sure engine is running by invoking the "
               "'start()' method, or using the 'startImmediately' argument when initializing "
               "the engine.";
    }
};

// The first metadata row that `predicate` selects, read from the metadatabase.
std::optional<SyncMetadata> metadataWhere(db::DatabaseWriter& metadatabase,
                                          sql::QueryFragment predicate) {
    return metadatabase.read([&](db::Database& db) {
        sql::Select select(SyncMetadata::tableDescription());
        select.where(std::move(predicate));
        return fetchOneTableRow<SyncMetadata>(db, std::move(select));
    });
}

std::optional<SyncMetadata> metadataOfRecordName(db::DatabaseWriter& metadatabase,
                                                 const std::string& recordName) {
    return metadataWhere(metadatabase, SyncMetadata::tableDescription()
                                           .columnReference("recordName")
                                           .append(" = ")
                                           .bind(recordName));
}

// The metadata table as the user database reaches it, attached.
sql::TableDescription attachedMetadataTable() {
    auto table = SyncMetadata::tableDescription();
    // The update in `shareRecord` runs on the user database, not the metadatabase, so the table
    // must be named under the schema it is attached as there.
    table.schema = std::string(kMetadatabaseSchemaName);
    return table;
}

// The share the server holds under `shareID`; none when it holds nothing there, or a record
// that is not a share.
std::shared_ptr<ck::Share> serverShare(CloudDatabase& database, const ck::RecordID& shareID) {
    try {
        // A record under that ID that is not a share casts to null, and the caller then makes a
        // new share.
        return std::dynamic_pointer_cast<ck::Share>(database.record(shareID));
    } catch (const ck::CKError& error) {
        // Only "unknown item" means the server holds nothing there. Every other error propagates
        // out of `shareRecord`.
        if (error.code() == ck::CKErrorCode::unknownItem) return nullptr;
        throw;
    }
}

// The first successful result under `recordID` that is an R.
template <class R>
std::shared_ptr<R> savedRecord(const foundation::OrderedMap<ck::RecordID, RecordResult>& results,
                               const ck::RecordID& recordID) {
    // Entries with another ID, and entries whose result is not a record (a failure), are skipped.
    // Scanning continues so that a later matching entry can still be found.
    for (const auto& [id, result] : results) {
        if (id != recordID) continue;
        const auto* record = std::get_if<std::shared_ptr<ck::Record>>(&result);
        if (!record) continue;
        // With `R` = `ck::Record` any saved record passes, while with `ck::Share` only a share
        // does.
        if (auto saved = std::dynamic_pointer_cast<R>(*record)) return saved;
    }
    return nullptr;
}

}  // namespace

SharingError::SharingError(std::optional<std::string> recordTableName,
                           std::optional<std::string> recordPrimaryKey, Reason reason)
    : recordTableName_(std::move(recordTableName)),
      recordPrimaryKey_(std::move(recordPrimaryKey)),
      reason_(std::move(reason)) {}

std::string SharingError::message(const Reason& reason) {
    return std::visit(ReasonMessage{}, reason);
}

std::optional<std::string> SharingRow::primaryKeyText(const sql::TableDescription& table,
                                                      std::span<const sql::QueryBinding> row) {
    // A table without a primary key has no key text.
    if (!table.primaryKey) return std::nullopt;
    const auto column =
        std::find_if(table.columns.begin(), table.columns.end(),
                     [&](const sql::ColumnDescription& c) { return c.name == *table.primaryKey; });
    // When no column matches, `index` equals the column count. The end check below covers that
    // case, and the size check covers a row with fewer bindings than the table has columns.
    const auto index = static_cast<std::size_t>(column - table.columns.begin());
    if (column == table.columns.end() || index >= row.size()) return std::nullopt;
    return rawIdentifier(row[index]);
}

SharedRecord SyncEngine::shareRecord(const SharingRow& row, const ShareConfiguration& configure) {
    if (!isRunning()) throw SharingError::syncEngineNotRunning();
    const auto fail = [&row](SharingError::Reason reason) {
        return SharingError(row.table.name, row.primaryKey, std::move(reason));
    };
    // The checks run in a fixed order and the first one that fails decides the reason thrown. For
    // example, a private table that also has foreign keys reports `RecordNotRoot`.
    if (!tablesByName_.contains(row.table.name)) {
        throw fail(SharingError::RecordTableNotSynchronized{});
    }
    // Any foreign key marks the table as a child. The keys are carried in the error so its reason
    // names them.
    if (const auto* foreignKeys = foreignKeysByTableName_.find(row.table.name);
        foreignKeys && !foreignKeys->empty()) {
        throw fail(SharingError::RecordNotRoot{*foreignKeys});
    }
    if (std::any_of(privateTables_.begin(), privateTables_.end(),
                    [&](const SynchronizableTable& table) { return table.type() == row.type; })) {
        throw fail(SharingError::RecordTablePrivate{});
    }
    // Without a key no record name can be derived, so the row is treated as having no metadata.
    if (!row.primaryKey) throw fail(SharingError::RecordMetadataNotFound{});

    const auto recordName = recordNameOfRow(row.table, *row.primaryKey);
    const auto metadata = metadataOfRecordName(*metadatabase_, recordName);
    // The all-fields archive is required because the root's record ID, including its zone, is read
    // from it.
    if (!metadata || !metadata->_lastKnownServerRecordAllFields) {
        throw fail(SharingError::RecordMetadataNotFound{});
    }
    const auto rootID = metadata->_lastKnownServerRecordAllFields->recordID();
    // The database is chosen from the record ID, so a root that lives in another database is
    // fetched from there.
    const auto rootDatabase = container_->databaseForRecordID(rootID);
    // The root is fetched from the server instead of being taken from the archive. The save below
    // uses `ifServerRecordUnchanged`, which fails unless the saved record carries the server's
    // current change tag.
    const auto root = rootDatabase->record(rootID);

    std::shared_ptr<ck::Share> share;
    // An existing share is reused only when the root's metadata holds a share archive and the
    // server still has a share under that ID. Otherwise a new share is made.
    if (const auto rootMetadata =
            metadataWhere(*metadatabase_, findMetadataByRecordID(root->recordID()));
        rootMetadata && rootMetadata->share) {
        share = serverShare(*rootDatabase, rootMetadata->share->recordID());
    }
    if (!share) {
        // The share ID is derived from the record name in the root's zone. For example, a record
        // named `r1` gets the share `share-r1` beside it.
        share =
            ck::Share::make(*root, ck::RecordID("share-" + recordName, root->recordID().zoneID()));
    }
    // `configure` runs on a reused share as well as a new one, so each call can change the share's
    // settings.
    if (configure) configure(*share);

    // The share and the root are sent in one batch.
    const auto results = container_->privateCloudDatabase()->modifyRecords(
        {share, root}, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, true);
    // Any failure in the batch is rethrown before the saved results are read.
    if (const auto* failure = batchFailure(results.saveResults)) failure->rethrow();
    const auto savedShare = savedRecord<ck::Share>(results.saveResults, share->recordID());
    const auto savedRoot = savedRecord<ck::Record>(results.saveResults, root->recordID());
    // A batch without errors that still lacks either saved record counts as a share that could not
    // be created.
    if (!savedShare || !savedRoot) throw fail(SharingError::ShareCouldNotBeCreated{});

    sql::Update update(attachedMetadataTable());
    // The root's columns come from the saved copy, so the metadata holds the server's state after
    // this save. `share` is assigned after them, as a caller's own column.
    setServerRecordColumns(update, savedRoot.get());
    update.set("share", sql::QueryBinding(ck::archiveSystemFields(*savedShare)));
    update.where(sql::QueryFragment("\"recordName\" = ").bind(recordName));
    userDatabase_.write([&update](db::Database& db) { executeStatement(db, update); });
    return SharedRecord{container_, savedShare};
}

// Unlike `shareRecord`, a missing share is only reported, and a missing private engine ends the
// call silently. The metadata is not changed here.
void SyncEngine::unshareRecord(const SharingRow& row) {
    const auto metadata =
        row.primaryKey
            ? metadataOfRecordName(*metadatabase_, recordNameOfRow(row.table, *row.primaryKey))
            : std::nullopt;
    if (!metadata || !metadata->share) {
        foundation::reportIssue("No share found associated with record.");
        return;
    }
    const auto privateEngine = syncEngines().privateEngine;
    if (!privateEngine) return;
    // Only the share is deleted. The root record is left as it is.
    const auto results = privateEngine->database()->modifyRecords(
        {}, {metadata->share->recordID()}, ck::RecordSavePolicy::ifServerRecordUnchanged, true);
    if (const auto* failure = batchFailure(results.deleteResults)) failure->rethrow();
}

void SyncEngine::acceptShareMetadata(const ShareMetadata& metadata, std::stop_token token) {
    // The root record ID is needed because its zone is what gets fetched after accepting.
    if (!metadata.hierarchicalRootRecordID) {
        foundation::reportIssue("Attempting to share without root record information.");
        return;
    }
    // The share is accepted before fetching, so that the shared engine's fetch can reach the newly
    // joined zone.
    container_->createContainer(metadata.containerIdentifier)->accept(metadata);
    const auto sharedEngine = syncEngines().sharedEngine;
    if (!sharedEngine) return;
    // The fetch is limited to the root's zone rather than every shared zone. The stop token is
    // passed so the caller can cancel it.
    sharedEngine->fetchChanges(
        ck::FetchChangesOptions{.scope = ck::FetchChangesOptions::Scope::forZoneIDs(
                                    ck::ZoneIDSet{metadata.hierarchicalRootRecordID->zoneID()})},
        std::move(token));
}

}  // namespace tessmoor

std::size_t std::hash<tessmoor::SharedRecord>::operator()(
    const tessmoor::SharedRecord& record) const noexcept {
    // The container and the share are hashed by address. Two values that hold the same objects
    // therefore hash alike, whatever those objects contain.
    const std::size_t seed = std::hash<const void*>{}(record.container.get());
    return ck::hashCombine(seed, std::hash<const void*>{}(record.share.get()));
}
