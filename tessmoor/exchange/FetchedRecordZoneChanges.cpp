#include "tessmoor/exchange/FetchedRecordZoneChanges.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Assignment.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Select.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/exchange/CascadedDeletions.h"
#include "tessmoor/exchange/FetchedRecords.h"
#include "tessmoor/exchange/FetchedShares.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/OutgoingBatch.h"
#include "tessmoor/exchange/OutgoingRecord.h"
#include "tessmoor/exchange/ServerRecordUpsert.h"
#include "tessmoor/exchange/StatementCache.h"
#include "tessmoor/exchange/TableOrder.h"
#include "tessmoor/exchange/TableRows.h"
#include "tessmoor/exchange/UnsyncedRecordIDs.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"
#include "tessmoor/schema/ForeignKey.h"

namespace tessmoor {
namespace {

void reportFailure() {
    foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
}

void detachDeletedShare(SyncEngine& engine, const ck::RecordID& shareRecordID) {
    const auto root = engine.metadatabase()->read(
        [&](db::Database& db) { return findRootMetadataOfShare(db, shareRecordID); });
    if (!root) return;
    const ck::RecordID rootID = root->recordID();
    // The root lives in the database of its zone's owner: another user's share is reached
    // through the shared database.
    const std::shared_ptr<ck::Record> serverRecord =
        engine.container()->databaseForRecordID(rootID)->record(rootID);
    engine.userDatabase().write([&](db::Database& db) {
        clearShareInMetadata(db, root->recordName, root->zoneName, root->ownerName, *serverRecord);
    });
}

void applyDeletions(SyncEngine& engine, const std::string& recordType,
                    const std::vector<ck::RecordID>& recordIDs) {
    if (const auto table = engine.tablesByName().find(recordType);
        table != engine.tablesByName().end()) {
        deleteRowsLocally(engine, recordIDs, table->second);
    } else if (recordType == ck::kShareRecordType) {
        for (const ck::RecordID& shareRecordID : recordIDs) {
            try {
                detachDeletedShare(engine, shareRecordID);
            } catch (...) {
                reportFailure();
            }
        }
    } else {
        try {
            engine.userDatabase().write(
                [&](db::Database& db) { deleteMetadataOfRecordIDs(db, recordIDs); });
        } catch (...) {
            reportFailure();
        }
    }
}

// Whether the row of `record`'s name here left the life `record` is of to follow another
// device's record to the zone it lives in (the life is kept, its deletion waiting for the row),
// and the server saved `record` after the copy the row followed: it holds a life there
// written after the move this device followed, another device's move back. Throws the
// database's and the decoding errors.
bool followedLifeWrittenSince(db::Database& db, const ck::Record& record) {
    const ck::RecordID& recordID = record.recordID();
    if (!fetchOneValue<std::int64_t>(
            db, selectKeptLife(recordID).append(" AND " +
                                                sql::quoteIdentifier(kDeletionDeferredColumn))))
        return false;
    const auto& metadata = SyncMetadata::tableDescription();
    const auto select = sql::Select(metadata)
                            .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
                            .where(findLiveMetadataByRecordName(recordID.recordName()));
    const auto copies = fetchAllMetadataAllFieldsRecords(db, select);
    const std::shared_ptr<ck::Record> copy = copies.empty() ? nullptr : copies.front();
    return copy && copy->recordID().recordName() == recordID.recordName() &&
           copy->recordID().zoneID() != recordID.zoneID() &&
           saveOrder(copy->modificationDate(), record.modificationDate()) ==
               std::partial_ordering::less;
}

}  // namespace

void handleFetchedRecordZoneChanges(SyncEngine& engine,
                                    const std::vector<std::shared_ptr<ck::Record>>& modifications,
                                    const std::vector<RecordDeletion>& deletions,
                                    SyncEngineProtocol& syncEngine) {
    // A row without a parent lives where it was last written, and so does a child whose record
    // names none (its parent column is empty). A deletion of one of its lives
    // that comes with a record of its name from another zone is another device's move out of
    // that zone, which may have deleted there a write of this row that the move never saw
    // (the server deletes whatever version it holds): the record is merged first, as it is
    // when its zone is handed over first, and the later write decides where the row lives.
    // The deletion then ends what is left of that life. Taken first, it would drop the row
    // with that later write, and the record would come back whole, older than it.
    // The record of a child is merged first too when its row here left the record's zone
    // following another device's move (that life kept, its deletion waiting for the row) and
    // the record dates later than what the row followed: the deletion that comes with it is
    // a move back out of the zone followed to. Taken first, it would drop the row and let the
    // deletion of the life left go out, which would delete the moved-back record.
    std::unordered_map<std::string, const ck::RecordZoneID*> mergedFirst;
    std::unordered_multimap<std::string, const ck::RecordZoneID*> deletedZones;
    for (const auto& deletion : deletions)
        deletedZones.emplace(deletion.recordID.recordName(), &deletion.recordID.zoneID());
    for (const auto& record : modifications) {
        const auto* foreignKey = engine.parentForeignKey(record->recordType());
        const ck::RecordValue* parent =
            foreignKey ? record->encryptedValue(foreignKey->from) : nullptr;
        if (!parent || !parent->asString()) {
            mergedFirst.emplace(record->recordID().recordName(), &record->recordID().zoneID());
            continue;
        }
        const auto [first, last] = deletedZones.equal_range(record->recordID().recordName());
        if (std::none_of(first, last, [&](const auto& deleted) {
                return *deleted.second != record->recordID().zoneID();
            }))
            continue;
        try {
            if (engine.metadatabase()->read(
                    [&](db::Database& db) { return followedLifeWrittenSince(db, *record); }))
                mergedFirst.emplace(record->recordID().recordName(), &record->recordID().zoneID());
        } catch (...) {
            reportFailure();
        }
    }
    // A life of a deleted record's name kept for this device's deletion, in any zone, that the
    // deletions end (a fetched deletion of that life, or of the life its row moved into here,
    // when neither zone holds the record any longer) needs that deletion no more: nothing here
    // holds that life, and the server holds nothing of it. Left pending, the deletion would go
    // out later and delete whatever record of that ID the server holds by then, one made anew
    // there since (another device's move that deleted it, saving the record there again).
    std::vector<ck::RecordID> keptLives;
    try {
        keptLives = engine.metadatabase()->read([&](db::Database& db) {
            std::vector<ck::RecordID> kept;
            std::unordered_set<std::string> names;
            for (const auto& deletion : deletions) {
                if (!names.insert(deletion.recordID.recordName()).second) continue;
                for (auto& [name, zoneName, ownerName] :
                     fetchAllPacks<std::string, std::string, std::string>(
                         db, selectKeptLives(deletion.recordID.recordName())))
                    kept.emplace_back(std::move(name),
                                      ck::RecordZoneID(std::move(zoneName), std::move(ownerName)));
            }
            return kept;
        });
    } catch (...) {
        reportFailure();
    }
    std::vector<RecordDeletion> sortedDeletions;
    std::vector<RecordDeletion> movesEnded;
    for (const auto& deletion : deletions) {
        const auto moved = mergedFirst.find(deletion.recordID.recordName());
        if (moved != mergedFirst.end() && *moved->second != deletion.recordID.zoneID()) {
            movesEnded.push_back(deletion);
        } else {
            sortedDeletions.push_back(deletion);
        }
    }
    // The merge that goes before a move's deletion may take from the row its copy of the life
    // the deletion ends (the row follows the record, or stays here over it with its later
    // write): the deletion then finds no copy of it to remember. A fetch answered before the
    // move and handled after would bring that copy back as a record made anew, the row would
    // take for its own a life the server ended, and the next news of that deletion would take
    // the row along with its later write. The copies are read before the merge.
    std::vector<DeletedCopy> endedByMoves;
    if (!movesEnded.empty()) {
        try {
            std::vector<ck::RecordID> ended;
            for (const auto& deletion : movesEnded) ended.push_back(deletion.recordID);
            endedByMoves = engine.metadatabase()->read(
                [&](db::Database& db) { return lastKnownCopies(db, ended); });
        } catch (...) {
            reportFailure();
        }
    }
    sortDeletionsByTableOrder(sortedDeletions, engine.tablesByOrder());
    const DeletionsByRecordType grouped = groupDeletionsByRecordType(sortedDeletions);
    for (const auto& [recordType, recordIDs] : grouped)
        applyDeletions(engine, recordType, recordIDs);

    // A copy the server gave before a deletion handled here is not the record made anew. One
    // that may be either is asked of the server, as a record kept as unsynced is: what the
    // server holds now was made after the deletion.
    std::vector<std::shared_ptr<ck::Record>> records;
    std::unordered_set<ck::RecordID> unsure;
    for (const auto& record : modifications) {
        switch (engine.deletedRecords().judge(*record)) {
            case DeletedRecords::Verdict::madeAnew:
                records.push_back(record);
                break;
            case DeletedRecords::Verdict::copyOfDeleted:
                break;
            case DeletedRecords::Verdict::unsure:
                unsure.insert(record->recordID());
                break;
        }
    }
    if (!unsure.empty()) {
        try {
            engine.userDatabase().write([&](db::Database& db) {
                for (const auto& recordID : unsure)
                    executeStatement(db, UnsyncedRecordID::insert(recordID));
            });
        } catch (...) {
            reportFailure();
        }
    }

    std::vector<std::shared_ptr<ck::Record>> refetched;
    try {
        refetched = refetchRecords(engine, records, syncEngine);
    } catch (...) {
        reportFailure();
    }
    for (const auto& record : refetched) {
        if (unsure.contains(record->recordID())) engine.deletedRecords().forget(record->recordID());
    }

    records.insert(records.end(), refetched.begin(), refetched.end());
    sortRecordsByTableOrder(records, engine.tablesByOrder());

    // A record that is a save of this device's still waiting for its answer, field for field,
    // answers it: the server took it. Left waiting, the save would go out again at the next
    // start, and meet "unknown item" once another device has moved or deleted the record: read
    // as a record the server lost, it would be made anew where that device ended it. A save the
    // start queued again for it brings the server nothing the row holds, and is withdrawn.
    std::vector<ck::PendingRecordZoneChange> answeredSaves;
    std::vector<ShareOrReference> sharesAndReferences;
    try {
        sharesAndReferences = engine.userDatabase().write([&](db::Database& db) {
            answeredSaves.clear();
            auto upserted = upsertFetchedRecords(engine, db, records);
            // Most fetched records have no save of this device out: one read per chunk finds
            // the few that do.
            std::vector<ck::RecordID> fetchedIDs;
            for (const auto& record : records) fetchedIDs.push_back(record->recordID());
            const std::vector<ck::RecordID> saveOut = recordIDsWhoseMetadataMeets(
                db, fetchedIDs, SyncMetadata::TableColumns::hasInFlightRecord());
            const std::unordered_set<ck::RecordID> waiting(saveOut.begin(), saveOut.end());
            for (const auto& record : records) {
                if (waiting.contains(record->recordID()) &&
                    forgetInFlightRecordFetchedBackWrite(engine, db, *record))
                    answeredSaves.push_back(
                        ck::PendingRecordZoneChange::saveRecord(record->recordID()));
            }
            return upserted;
        });
    } catch (...) {
        answeredSaves.clear();
        reportFailure();
    }
    if (!answeredSaves.empty()) syncEngine.state()->remove(answeredSaves);
    applyShares(engine, sharesAndReferences, syncEngine);

    sortDeletionsByTableOrder(movesEnded, engine.tablesByOrder());
    for (const auto& [recordType, recordIDs] : groupDeletionsByRecordType(movesEnded))
        applyDeletions(engine, recordType, recordIDs);
    rememberDeletions(engine, endedByMoves);

    if (keptLives.empty()) return;
    std::vector<ck::PendingRecordZoneChange> ended;
    try {
        engine.metadatabase()->read([&](db::Database& db) {
            const auto& metadata = SyncMetadata::tableDescription();
            for (const auto& life : keptLives) {
                if (fetchOneValue<std::int64_t>(db, selectKeptLife(life))) continue;
                // A life no longer kept because the merge took the row, deleted here, back
                // into that zone is the row's own again, and so is the deletion of it that the
                // merge queued: withdrawn, the row would stay deleted here while the server
                // keeps the record.
                if (metadataOfRecordMeets(db, life, metadata.columnReference("_isDeleted")))
                    continue;
                ended.push_back(ck::PendingRecordZoneChange::deleteRecord(life));
            }
        });
    } catch (...) {
        return reportFailure();
    }
    if (!ended.empty()) syncEngine.state()->remove(ended);
}

void askAgainForUnsyncedRecords(SyncEngine& engine, SyncEngineProtocol& syncEngine) {
    const auto scope = syncEngine.database()->databaseScope();
    bool kept = false;
    try {
        kept = engine.metadatabase()->read([scope](db::Database& db) {
            const auto unsynced = loadUnsyncedRecordIDs(db);
            return std::any_of(unsynced.begin(), unsynced.end(), [scope](const ck::RecordID& id) {
                return isRecordIDOfScope(id, scope);
            });
        });
    } catch (...) {
        return reportFailure();
    }
    if (kept) handleFetchedRecordZoneChanges(engine, {}, {}, syncEngine);
}

namespace {

// The rows of the engine's tables that ON DELETE CASCADE takes along with the row of `table`
// whose primary key is `key`, and those that ON DELETE SET NULL or SET DEFAULT resets, each
// with its values as they are before the delete (a reset one with its key and column; the value
// the reset writes is read after it). Throws the database's errors.
std::vector<DeletedRecords::KeptRow> cascadedChildrenOf(const SyncEngine& engine, db::Database& db,
                                                        const SynchronizableTable& table,
                                                        const std::string& key) {
    std::vector<DeletedRecords::KeptRow> children;
    const sql::TableDescription& parent = table.description();
    for (const SynchronizableTable& child : engine.tables()) {
        const auto* foreignKeys = engine.foreignKeysByTableName().find(child.tableName());
        if (!foreignKeys) continue;
        const sql::TableDescription& description = child.description();
        for (const ForeignKey& foreignKey : *foreignKeys) {
            const bool resets = foreignKey.onDelete == ForeignKeyAction::setNull ||
                                foreignKey.onDelete == ForeignKeyAction::setDefault;
            if (foreignKey.table != table.tableName() ||
                (foreignKey.onDelete != ForeignKeyAction::cascade && !resets))
                continue;
            const auto parentValues =
                sql::Select(parent)
                    .column(parent.columnReference(foreignKey.to))
                    .where(parent.columnReference(*parent.primaryKey).append(" = ").bind(key));
            const auto keys = fetchAllValues<std::string>(
                db, sql::Select(description)
                        .column(sql::QueryFragment("CAST(")
                                    .append(description.columnReference(*description.primaryKey))
                                    .append(" AS TEXT)"))
                        .where(description.columnReference(foreignKey.from)
                                   .append(" IN (")
                                   .append(parentValues.queryFragment())
                                   .append(")")));
            StatementCache statements(db);
            for (const std::string& childKey : keys) {
                auto values = statements.fetchOne(
                    selectTableRowByPrimaryKey(description, childKey).queryFragment(),
                    [&](SQLiteQueryDecoder& decoder) {
                        return decodeTableRow(decoder, description);
                    });
                if (!values) continue;
                children.push_back({child.tableName(), std::move(*values)});
                if (resets)
                    children.back().reset = DeletedRecords::KeptRow::Reset{
                        childKey,
                        static_cast<std::size_t>(description.column(foreignKey.from) -
                                                 description.columns.data()),
                        {}};
            }
        }
    }
    return children;
}

// A row this device's user moved into the zone of a deleted life and never handed to a send
// there, with its all-fields copy: the record of the life it left in another zone.
struct UnsentMoveIn {
    ck::RecordID here;
    ck::RecordID left;
    std::int64_t time;
    std::shared_ptr<ck::Record> copy;
};

// The rows that live in the zones of `recordIDs`, never reached the server there, and left a
// life of their record in another zone that had reached it (their all-fields copy is of that
// life, and the server's: it carries a change tag; the copy a hand-over wrote of a save the
// server never confirmed says nothing of what it held). Throws the database's and the
// decoding errors.
std::vector<UnsentMoveIn> unsentMovesInto(db::Database& db,
                                          std::span<const ck::RecordID> recordIDs) {
    const auto& metadata = SyncMetadata::tableDescription();
    const sql::QueryFragment unreached =
        sql::QueryFragment("NOT ").append(SyncMetadata::TableColumns::reachedServer());
    std::vector<UnsentMoveIn> moves;
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID,
        [&](std::span<const ck::RecordID> chunk) {
            const auto select =
                sql::Select(metadata)
                    .column(metadata.columnReference("recordName"))
                    .column(metadata.columnReference("zoneName"))
                    .column(metadata.columnReference("ownerName"))
                    .column(metadata.columnReference("userModificationTime"))
                    .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
                    .where(metadataWhereRecordIDsIn(chunk))
                    .where(
                        sql::QueryFragment("NOT ").append(metadata.columnReference("_isDeleted")))
                    .where(unreached);
            for (auto& [name, zoneName, ownerName, time, allFields] :
                 fetchAllPacks<std::string, std::string, std::string, std::int64_t,
                               columns::AllFieldsArchive>(db, select)) {
                const std::shared_ptr<ck::Record>& copy = allFields;
                const ck::RecordZoneID zone(zoneName, ownerName);
                if (!copy || !copy->recordChangeTag() || copy->recordID().recordName() != name ||
                    copy->recordID().zoneID() == zone)
                    continue;
                moves.push_back({ck::RecordID(name, zone), copy->recordID(), time, copy});
            }
        },
        unreached.bindings().size());
    return moves;
}

// What the server answers, asked now for `recordID`: it hands the record over (into `held`,
// when given), or it says that neither the record nor its zone is there. A failed ask says
// nothing.
enum class ServerAnswer { holdsRecord, gone, nothing };

ServerAnswer askServerFor(const SyncEngine& engine, const ck::RecordID& recordID,
                          std::shared_ptr<ck::Record>* held = nullptr) {
    try {
        const auto database = engine.container()->databaseForRecordID(recordID);
        if (!database) return ServerAnswer::nothing;
        for (const auto& [id, result] : database->records({recordID}, std::nullopt)) {
            if (id != recordID) break;
            const auto* error = std::get_if<ResultError>(&result);
            if (!error) {
                if (held) *held = std::get<std::shared_ptr<ck::Record>>(result);
                return ServerAnswer::holdsRecord;
            }
            return isGone(*error) ? ServerAnswer::gone : ServerAnswer::nothing;
        }
    } catch (...) {
    }
    return ServerAnswer::nothing;
}

// Once the row of `life`'s record is gone, a life of it still kept is no longer this
// device's to delete: its deletion goes nowhere, and the record is asked of the server again.
// A row that stays (or its deletion, still to be sent) keeps the life as it is. Throws the
// database's errors.
void reaskLifeOfGoneRow(db::Database& db, const ck::RecordID& life) {
    const bool rowStays =
        fetchOneValue<std::int64_t>(db, selectAnyMetadataOfRecordName(life.recordName()))
            .has_value();
    if (rowStays || !fetchOneValue<std::int64_t>(db, selectKeptLife(life))) return;
    forgetKeptLives(db, std::span<const ck::RecordID>(&life, 1));
    executeStatement(db, UnsyncedRecordID::insert(life));
}

// A life that a row in the zone of a deleted life left in another zone and that this device
// still holds as kept. `followed`, for a life whose deletion waits for its row, is when the
// server made the record the row followed here; none when the row holds no dated copy of its
// own zone's record.
struct LifeLeft {
    ck::RecordID life;
    bool deferred;
    std::optional<foundation::Date> followed;
    // For a life that a child naming a parent left by a move of its own or its parent's: the
    // time of the row's last write.
    std::optional<std::int64_t> childWritten;
};

// Whether the version this device keeps of `life` is of a record the server made after
// `followed`, when it made the record of the row's life in its own zone: the row was there
// before that life began, so no move of its own or its parent's left it. Its row followed
// another device's move there and then stayed over it, a record made anew after that move.
// Throws the database's and the decoding errors.
bool keptLifeBeganAfter(db::Database& db, const ck::RecordID& life,
                        const std::optional<foundation::Date>& followed) {
    if (!followed) return false;
    const auto kept = fetchAllMetadataServerRecords(
        db, selectKeptLife(life, sql::quoteIdentifier(kKeptLifeServerRecordColumn)));
    const std::shared_ptr<ck::Record> copy = kept.empty() ? nullptr : kept.front();
    return copy && copy->recordID() == life &&
           saveOrder(followed, copy->creationDate()) == std::partial_ordering::less;
}

// The lives of their records that the rows of `table` in the zones of `recordIDs` left in
// other zones and still keep: the deletions of this device's moves and stays out of there,
// still to go or still unanswered (for a child that names a parent, with the time of the row's
// last write); and the lives whose deletion waits for the row, which left them following
// another device's record. Throws the database's and the decoding errors.
std::vector<LifeLeft> livesLeftByRowsIn(const SyncEngine& engine, db::Database& db,
                                        std::span<const ck::RecordID> recordIDs,
                                        const SynchronizableTable& table) {
    const auto& metadata = SyncMetadata::tableDescription();
    const std::string deferredColumn = sql::quoteIdentifier(kDeletionDeferredColumn);
    const sql::TableDescription& description = table.description();
    const ForeignKey* parent = engine.parentForeignKey(table.tableName());
    std::vector<LifeLeft> lives;
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID, [&](std::span<const ck::RecordID> chunk) {
            // Whether the row has no parent: looked up by the row's key, a few rows whatever
            // the table holds.
            const sql::QueryFragment noParent =
                parent
                    ? sql::QueryFragment("EXISTS (")
                          .append(
                              sql::Select(description)
                                  .column(sql::QueryFragment("1"))
                                  .where(description.columnReference(*description.primaryKey)
                                             .append(" = ")
                                             .append(metadata.columnReference("recordPrimaryKey")))
                                  .where(
                                      description.columnReference(parent->from).append(" IS NULL"))
                                  .queryFragment())
                          .append(")")
                    : sql::QueryFragment("1");
            const auto select =
                sql::Select(metadata)
                    .column(metadata.columnReference("recordName"))
                    .column(metadata.columnReference("zoneName"))
                    .column(metadata.columnReference("ownerName"))
                    .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
                    .column(noParent)
                    .column(metadata.columnReference("userModificationTime"))
                    .where(metadataWhereRecordIDsIn(chunk))
                    .where(
                        sql::QueryFragment("NOT ").append(metadata.columnReference("_isDeleted")));
            for (auto& [name, zoneName, ownerName, allFields, parentless, written] :
                 fetchAllPacks<std::string, std::string, std::string, columns::AllFieldsArchive,
                               bool, std::int64_t>(db, select)) {
                const ck::RecordZoneID zone(zoneName, ownerName);
                const std::shared_ptr<ck::Record>& copy = allFields;
                // The server keeps a record's creation date through every later save, this
                // device's own among them. The copy's modification date moves on with those
                // saves, and a life left that was written after the move followed would read
                // as older than it.
                std::optional<foundation::Date> followed;
                if (copy && copy->recordID() == ck::RecordID(name, zone))
                    followed = copy->creationDate();
                for (const bool deferred : {false, true}) {
                    // A child that names a parent lives where its parent does: a life it
                    // left by a move of its own or its parent's goes as before, unless the
                    // server's record there holds a write later than the row's last (see
                    // deleteRowsLocally); a life that began after the row's here is none it
                    // left so. One it left following another device's record is judged by
                    // that record's date.
                    for (auto& [recordName, keptZoneName, keptOwnerName] :
                         fetchAllPacks<std::string, std::string, std::string>(
                             db, selectKeptLives(name).append(deferred ? " AND " + deferredColumn
                                                                       : " AND NOT " +
                                                                             deferredColumn))) {
                        ck::RecordZoneID keptZone(std::move(keptZoneName),
                                                  std::move(keptOwnerName));
                        if (keptZone == zone) continue;
                        ck::RecordID life(std::move(recordName), std::move(keptZone));
                        const bool leftByItsMove =
                            !deferred && !parentless && !keptLifeBeganAfter(db, life, followed);
                        lives.push_back({std::move(life), deferred,
                                         deferred ? followed : std::nullopt,
                                         leftByItsMove ? std::optional(written) : std::nullopt});
                    }
                }
            }
        });
    return lives;
}

// Of `recordIDs`, the lives kept with their deletion waiting (kDeletionDeferredColumn) while a
// live row of their record lives in their zone: the user moved the row back there over a life
// another device's move deletes, and no save of the row there is confirmed yet. Throws the
// database's errors.
std::vector<ck::RecordID> livesMovedBackOver(db::Database& db,
                                             std::span<const ck::RecordID> recordIDs) {
    const std::string deferred = " AND " + sql::quoteIdentifier(kDeletionDeferredColumn);
    const auto& metadata = SyncMetadata::tableDescription();
    std::vector<ck::RecordID> lives;
    for (const ck::RecordID& recordID : recordIDs) {
        if (!fetchOneValue<std::int64_t>(db, selectKeptLife(recordID).append(deferred))) continue;
        if (metadataOfRecordMeets(
                db, recordID,
                sql::QueryFragment("NOT ").append(metadata.columnReference("_isDeleted"))))
            lives.push_back(recordID);
    }
    return lives;
}

// The deletion of `life` (livesMovedBackOver) ended the life the row was moved back over, not
// the row: the row holds nothing of that life any longer and is no more than a row never sent
// there, whose save goes out and makes its own. Throws the database's errors.
void endLifeMovedBackOver(db::Database& db, const ck::RecordID& life) {
    forgetKeptLives(db, std::span<const ck::RecordID>(&life, 1));
    executeStatement(db, sql::Update(SyncMetadata::tableDescription())
                             .set("lastKnownServerRecord", sql::QueryBinding())
                             .set(std::string(kInFlightRecordColumn), sql::QueryBinding())
                             .set(std::string(kReachedServerColumn), sql::QueryBinding(false))
                             .where(findMetadataByRecordID(life))
                             .queryFragment());
    StatementCache statements(db);
    queueSave(life, statements);
}

// A row that left the kept life `life` for another zone and holds no more than its copy of
// it: its own ID, where it lives now, and its all-fields copy of that life.
struct CopyOfLifeLeft {
    ck::RecordID row;
    std::shared_ptr<ck::Record> copy;
};

// The row of `life`'s record name that left that kept life and holds no write of this device's
// since: the row's life in the zone it lives in never reached the server (no save of it was
// handed over there), and its metadata time is no later than the record time of its all-fields
// copy, which is still a copy of that life. A merge that takes a fetched child to the zone its
// parent lives in here leaves that, and so does a merge that takes the parent there with its
// children; the user's move of the row itself, or an edit after, dates the row later and keeps
// it. The copy carries the server's change tag, or none: the copy a hand-over wrote of this
// device's own save there, still unanswered when the row left, which the server may never
// have taken. None when no such row is here. Throws the database's and the decoding errors.
std::optional<CopyOfLifeLeft> rowHoldingOnlyCopyOf(db::Database& db, const ck::RecordID& life) {
    const auto& metadata = SyncMetadata::tableDescription();
    const auto select =
        sql::Select(metadata)
            .column(metadata.columnReference("zoneName"))
            .column(metadata.columnReference("ownerName"))
            .column(metadata.columnReference("userModificationTime"))
            .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
            .where(metadata.columnReference("recordName").append(" = ").bind(life.recordName()))
            .where(sql::QueryFragment("NOT ").append(SyncMetadata::TableColumns::reachedServer()))
            .where(sql::QueryFragment("EXISTS (").append(selectKeptLife(life)).append(")"));
    for (auto& [zoneName, ownerName, time, allFields] :
         fetchAllPacks<std::string, std::string, std::int64_t, columns::AllFieldsArchive>(db,
                                                                                          select)) {
        std::shared_ptr<ck::Record>& copy = allFields;
        if (copy && copy->recordID() == life && time <= recordModificationTime(*copy))
            return CopyOfLifeLeft{
                ck::RecordID(life.recordName(),
                             ck::RecordZoneID(std::move(zoneName), std::move(ownerName))),
                std::move(copy)};
    }
    return std::nullopt;
}

// The rows of `table` whose life in the zone of one of `recordIDs` is no more than a save
// handed over without a change tag and not yet answered: no "_reachedServer", and no server
// copy but the tagless one the hand-over wrote. The server may never have taken that save, and
// a deletion of the name fetched from before it ended an earlier life. Each as
// DeletedRecords keeps it. Throws the database's and the decoding errors.
std::vector<DeletedRecords::RowOfUnansweredSave> rowsOfUnansweredSaves(
    db::Database& db, std::span<const ck::RecordID> recordIDs, const SynchronizableTable& table) {
    // Most deleted rows reached the server long ago: only the few with a save out and no mark
    // are decoded whole.
    const auto& description = SyncMetadata::tableDescription();
    const std::vector<ck::RecordID> candidates =
        recordIDsWhoseMetadataMeets(db, recordIDs,
                                    sql::QueryFragment("NOT ")
                                        .append(description.columnReference("_isDeleted"))
                                        .append(" AND NOT ")
                                        .append(description.columnReference(kReachedServerColumn))
                                        .append(" AND ")
                                        .append(SyncMetadata::TableColumns::hasInFlightRecord()));
    std::vector<DeletedRecords::RowOfUnansweredSave> rows;
    for (const ck::RecordID& recordID : candidates) {
        auto provided = provideRecordReadMetadata(db, recordID);
        if (!provided) continue;
        const SyncMetadata& metadata = provided->metadata;
        const std::shared_ptr<ck::Record>& inFlight = metadata._inFlightRecord;
        if (metadata._isDeleted || metadata._reachedServer || !inFlight ||
            inFlight->recordChangeTag() ||
            (metadata.lastKnownServerRecord && metadata.lastKnownServerRecord->recordChangeTag()))
            continue;
        auto row = provideRecordFetchRow(db, table, metadata);
        if (!row) continue;
        rows.push_back({{table.tableName(), std::move(*row)},
                        metadata.userModificationTime,
                        std::move(provided->allFields),
                        inFlight});
    }
    return rows;
}

// The rows of `table` that left the kept life of one of `recordIDs` holding no more than the
// copy a hand-over wrote of their save there, handed over without a change tag and unanswered
// when they left (rowHoldingOnlyCopyOf): the deletion takes them as it takes a row still in that
// zone with such a save out (rowsOfUnansweredSaves), and the copy stands for the save, whose
// values it holds. Each as DeletedRecords keeps it. Throws the database's and the decoding
// errors.
std::vector<DeletedRecords::RowOfUnansweredSave> rowsLeftWithUnansweredSaves(
    db::Database& db, std::span<const ck::RecordID> recordIDs, const SynchronizableTable& table) {
    std::vector<DeletedRecords::RowOfUnansweredSave> rows;
    for (const ck::RecordID& recordID : recordIDs) {
        const auto left = rowHoldingOnlyCopyOf(db, recordID);
        if (!left || left->copy->recordChangeTag()) continue;
        auto provided = provideRecordReadMetadata(db, left->row);
        if (!provided || provided->metadata._isDeleted) continue;
        auto row = provideRecordFetchRow(db, table, provided->metadata);
        if (!row) continue;
        rows.push_back({{table.tableName(), std::move(*row)},
                        provided->metadata.userModificationTime,
                        std::move(provided->allFields),
                        left->copy});
    }
    return rows;
}

}  // namespace

void deleteRowsLocally(SyncEngine& engine, std::span<const ck::RecordID> recordIDs,
                       const SynchronizableTable& table) {
    std::vector<DeletedCopy> deleted;
    std::vector<std::shared_ptr<ck::Record>> rows;
    std::unordered_map<std::string, std::vector<DeletedRecords::KeptRow>> children;
    // A row this device moved into the zone of a deleted life and never sent there is not that
    // life, and the deletion leaves it; nor does the deletion of the life it left say the item
    // is gone, for either may be another device's move out and back. When the server holds
    // the record in neither zone any longer, both lives ended there, and the unsent move would
    // make a deleted record anew: the row goes, as it would have had it stayed where it was.
    // A move elsewhere saves the record where it goes before it deletes the life it leaves, so
    // a move back is seen here as the record held where it went.
    std::vector<UnsentMoveIn> endedMoves;
    // A row without a parent that this deletion takes (a child whose parent column is empty
    // is one: it lives where it was last written) may have left a life of its record in
    // another zone, by a move or a stay of this device's whose deletion there is still to go,
    // or sent and not yet answered: the server may have taken a save made anew there since.
    // The deletion fetched ends the life the row held here, and no more: it may be another
    // device's move out of this zone into the zone the row left (a crossing move, or a stay
    // there over this zone's record). While the server still holds the record there, that is
    // the row's last record: deleted for a move whose row is gone, it would leave the row
    // nowhere. That life is no longer kept, so its deletion goes nowhere, and the record is
    // asked of the server again: it comes back here, with the columns the row dated later
    // while the engine runs (rememberRowOfFetchedDeletion). A device whose user deleted the
    // row deletes every life of it that it knows of in the same send, the lives its row left
    // following another device's record among them.
    // A child that names a parent lives where its parent does, and a life it left by a move of
    // its own or its parent's is one the user left: its deletion goes with the row. Unless the
    // server's record there holds a write later than the row's last: a record made anew there
    // by another device's move after this device's deletion of that life was applied (the
    // deletion fetched here is that move's). That deletion's answer may never come, and sent again
    // after a relaunch, it would end the row's last record everywhere. A life whose record
    // the server made after the record of the row's life here is none the user left: the row
    // came here following another device's move and then stayed over that record, made anew
    // since. That move may come back there, its save refused for that record: the life stands
    // as it does for a row without a parent.
    // A life the row left following another device's record here (its deletion waits for the
    // row) stands so only when the server took its record after it made the one the row
    // followed: the mover came back there (a move back saves where it goes before it deletes this
    // zone's record). One no later is a version that move left behind, which a user deleting the
    // list here never knew of: it goes with the row, as it did.
    std::vector<LifeLeft> livesStanding;
    // A row whose life here is only a save handed over without a change tag, unanswered: the
    // deletion takes it, as the save may have made the life it ends, and the engine keeps the
    // row until the answer tells. A refusal that says the server never took the save hands
    // it back (restoreRowOfRefusedSave): the deletion ended an earlier life of the name.
    std::vector<DeletedRecords::RowOfUnansweredSave> unanswered;
    try {
        engine.userDatabase().write([&](db::Database& db) {
            endedMoves = unsentMovesInto(db, recordIDs);
            livesStanding = livesLeftByRowsIn(engine, db, recordIDs, table);
        });
    } catch (...) {
        // The deletion still goes as it did before: such a row stays, and such a life goes.
        reportFailure();
    }
    std::erase_if(endedMoves, [&](const UnsentMoveIn& move) {
        return askServerFor(engine, move.left) != ServerAnswer::gone ||
               askServerFor(engine, move.here) != ServerAnswer::gone;
    });
    std::erase_if(livesStanding, [&](const LifeLeft& left) {
        std::shared_ptr<ck::Record> held;
        if (askServerFor(engine, left.life, &held) != ServerAnswer::holdsRecord) return true;
        if (left.childWritten) return !held || recordModificationTime(*held) <= *left.childWritten;
        if (!left.deferred) return false;
        return !held ||
               saveOrder(left.followed, held->modificationDate()) != std::partial_ordering::less;
    });
    try {
        engine.userDatabase().write([&](db::Database& db) {
            deleted = lastKnownCopies(db, recordIDs);
            // A life left by a row that lives on in another zone ends here as one this
            // device's move deleted does: a late fetch must not bring it back as made anew.
            auto livesLeft = copiesOfLivesLeft(db, recordIDs);
            std::move(livesLeft.begin(), livesLeft.end(), std::back_inserter(deleted));
            // A row the user moved back into the zone of a deleted life over that life, kept
            // for another device's move to delete (its deletion waiting), is not taken by that
            // deletion: it is the deletion that move owed, which never saw the user's move
            // back, the latest write. The row stays, and its save makes the record anew there.
            for (const ck::RecordID& life : livesMovedBackOver(db, recordIDs))
                endLifeMovedBackOver(db, life);
            rows = rowsOfRecordIDs(engine, db, recordIDs, table);
            // A child the cascade takes is one the server does not hold as a child of that
            // life: it refuses to delete a record that still has children, and a fetch's
            // deletions of children go before their parents'. A private table's row names a
            // parent whose record does not name it back; another child was written here after
            // another device moved the parent out of its zone without having heard of it. The
            // move's deletion takes either along, and the moved record, fetched from the zone
            // it went to, carries neither. Kept with the parent's row, it comes back with the
            // parent.
            for (const auto& row : rows) {
                const auto key = recordNamePrimaryKeyPart(row->recordID().recordName());
                if (!key) continue;
                auto kept = cascadedChildrenOf(engine, db, table, std::string(*key));
                if (!kept.empty()) children.emplace(row->recordID().recordName(), std::move(kept));
            }
            const auto& metadata = SyncMetadata::tableDescription();
            const sql::TableDescription& description = table.description();
            for (const UnsentMoveIn& move : endedMoves) {
                // Only while the row holds no write made since it was read.
                const auto primaryKeys = sql::Select(metadata)
                                             .column(metadata.columnReference("recordPrimaryKey"))
                                             .where(findMetadataByRecordID(move.here))
                                             .where(sql::QueryFragment("NOT ").append(
                                                 SyncMetadata::TableColumns::reachedServer()))
                                             .where(metadata.columnReference("userModificationTime")
                                                        .append(" = ")
                                                        .bind(move.time));
                deleteRowsKeepingCascadedDeletions(
                    engine, db, table,
                    description.columnReference(*description.primaryKey)
                        .append(" IN (")
                        .append(primaryKeys.queryFragment())
                        .append(")"));
                if (hasMetadata(db, move.here)) continue;
                endServerLives(db, std::span<const ck::RecordID>(&move.left, 1));
                deleted.push_back({move.copy});
            }
            unanswered = rowsOfUnansweredSaves(db, recordIDs, table);
            if (engine.parentForeignKey(table.tableName())) {
                auto left = rowsLeftWithUnansweredSaves(db, recordIDs, table);
                std::move(left.begin(), left.end(), std::back_inserter(unanswered));
            }
            deleteRowsOfRecordIDs(engine, db, recordIDs, table);
            // What the delete wrote in each column it reset: the row gets its parent back only
            // while that still stands.
            for (auto& [name, kept] : children) {
                for (DeletedRecords::KeptRow& child : kept) {
                    if (!child.reset) continue;
                    const auto childTable = engine.tablesByName().find(child.tableName);
                    if (childTable == engine.tablesByName().end()) continue;
                    const sql::TableDescription& description = childTable->second.description();
                    const auto row = StatementCache(db).fetchOne(
                        selectTableRowByPrimaryKey(description, child.reset->key).queryFragment(),
                        [&](SQLiteQueryDecoder& decoder) {
                            return decodeTableRow(decoder, description);
                        });
                    if (row) child.reset->value = (*row)[child.reset->column];
                }
            }
            // A row the deletion left, in the zone of its save or in the one it went to.
            std::erase_if(unanswered, [&](const DeletedRecords::RowOfUnansweredSave& row) {
                return fetchOneValue<std::int64_t>(
                           db, selectAnyMetadataOfRecordName(row.inFlight->recordID().recordName()))
                    .has_value();
            });
            for (const LifeLeft& left : livesStanding) reaskLifeOfGoneRow(db, left.life);
            // A row the deletion left (one made here and never sent) goes on as it is.
            std::erase_if(rows, [&](const std::shared_ptr<ck::Record>& row) {
                const auto provided = provideRecordReadMetadata(db, row->recordID());
                return provided && provideRecordFetchRow(db, table, provided->metadata);
            });
        });
    } catch (...) {
        return reportFailure();
    }
    rememberDeletions(engine, deleted);
    for (auto& row : unanswered)
        engine.deletedRecords().rememberRowOfUnansweredSave(std::move(row));
    for (auto& row : rows) {
        if (const auto kept = children.find(row->recordID().recordName()); kept != children.end())
            engine.deletedRecords().rememberChildrenOfFetchedDeletion(row, std::move(kept->second));
        engine.deletedRecords().rememberRowOfFetchedDeletion(std::move(row));
    }
}

std::vector<std::shared_ptr<ck::Record>> rowsOfRecordIDs(const SyncEngine& engine, db::Database& db,
                                                         std::span<const ck::RecordID> recordIDs,
                                                         const SynchronizableTable& table) {
    std::vector<std::shared_ptr<ck::Record>> rows;
    for (const ck::RecordID& recordID : recordIDs) {
        auto provided = provideRecordReadMetadata(db, recordID);
        if (!provided) continue;
        const auto row = provideRecordFetchRow(db, table, provided->metadata);
        if (!row) continue;
        rows.push_back(recordOfRow(engine, provided->metadata, recordID,
                                   std::move(provided->allFields), table, *row));
    }
    return rows;
}

std::vector<DeletedCopy> lastKnownCopies(db::Database& db, std::span<const ck::RecordID> recordIDs,
                                         const sql::QueryFragment& alsoWhere) {
    const auto& metadata = SyncMetadata::tableDescription();
    const sql::QueryFragment hasCopy = SyncMetadata::TableColumns::hasLastKnownServerRecord();
    std::vector<DeletedCopy> copies;
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID,
        [&](std::span<const ck::RecordID> chunk) {
            sql::Select select(metadata);
            select.column(metadata.columnReference("_lastKnownServerRecordAllFields"))
                .where(metadataWhereRecordIDsIn(chunk))
                .where(hasCopy);
            if (!alsoWhere.isEmpty()) select.where(alsoWhere);
            for (auto& copy : fetchAllMetadataAllFieldsRecords(db, select)) {
                if (copy) copies.push_back({std::move(copy)});
            }
        },
        hasCopy.bindings().size() + alsoWhere.bindings().size());
    return copies;
}

std::vector<DeletedCopy> copiesOfLivesLeft(db::Database& db,
                                           std::span<const ck::RecordID> recordIDs) {
    std::vector<DeletedCopy> copies;
    const auto& metadata = SyncMetadata::tableDescription();
    for (const auto& recordID : recordIDs) {
        if (!fetchOneValue<std::int64_t>(db, selectKeptLife(recordID))) continue;
        // Deleted here or not: a deleted row's metadata still holds the copy. A live row of the
        // name, where there is one, is the row that left the life.
        sql::Select select(metadata);
        select.column(metadata.columnReference("_lastKnownServerRecordAllFields"))
            .where(metadata.columnReference("recordName").append(" = ").bind(recordID.recordName()))
            .orderBy(metadata.columnReference("_isDeleted"))
            .limit(1);
        for (const auto& row : fetchAllMetadataAllFieldsRecords(db, select)) {
            if (!row) continue;
            auto life = std::make_shared<ck::Record>(row->recordType(), recordID);
            life->setModificationDate(row->modificationDate());
            copyRecordFields(*row, *life);
            copies.push_back({std::move(life)});
        }
    }
    return copies;
}

void rememberDeletions(SyncEngine& engine, std::span<const DeletedCopy> copies) {
    for (const DeletedCopy& copy : copies) {
        engine.deletedRecords().remember(*copy.copy);
    }
}

namespace {

// The record names of the rows that left a kept life of `recordIDs` and hold no write of this
// device's since (rowHoldingOnlyCopyOf). One whose copy is of its own save there, unanswered,
// goes as a row still in that zone with such a save out does: the deletion may be of the life
// that save made, and the engine keeps the row until the answer tells
// (rowsLeftWithUnansweredSaves). Left, it would hold a life the server ended, with no save of
// its own queued where it lives: the answer of the save finds the life it left ended.
std::vector<std::string> copiesOfEndedLives(db::Database& db,
                                            std::span<const ck::RecordID> recordIDs) {
    std::vector<std::string> names;
    for (const ck::RecordID& recordID : recordIDs) {
        if (rowHoldingOnlyCopyOf(db, recordID)) names.push_back(recordID.recordName());
    }
    return names;
}

// The lives kept of the rows that hold no more than a copy of them: a merge put the record of
// a child, fetched from another zone, where its parent lives here, and kept the life it came
// from with its deletion queued. The row's life here never reached the server, and its
// metadata time is no later than the record time of its all-fields copy, which is still the
// record of that kept life: no write of this device's since, as copiesOfEndedLives reads it.
// That time dates the row's own writes alone: the user's move of its parent takes the row
// along undated (a draft, written in the default zone, goes with its list), and the life the
// row left is then this device's to delete, as that move queued it. A parent the merge put the
// row beside holds the server's record of its life there; one the user moved there holds no
// copy of it until its save is answered. A row whose parent holds none in the row's zone is no
// merge's copy.
std::vector<ck::RecordID> livesCopiedByUnsentRows(db::Database& db) {
    const auto& metadata = SyncMetadata::tableDescription();
    const std::string parent = sql::quoteIdentifier("parent");
    const auto parentFollowsServer =
        sql::QueryFragment("(")
            .append(metadata.columnReference("parentRecordName"))
            .append(" IS NULL OR EXISTS (SELECT 1 FROM " +
                    sql::quoteIdentifier(kMetadataTableName) + " AS " + parent + " WHERE " +
                    parent + ".\"recordName\" = ")
            .append(metadata.columnReference("parentRecordName"))
            .append(" AND " + parent + ".\"zoneName\" = ")
            .append(metadata.columnReference("zoneName"))
            .append(" AND " + parent + ".\"ownerName\" = ")
            .append(metadata.columnReference("ownerName"))
            .append(" AND " + parent + ".\"hasLastKnownServerRecord\"))");
    const auto select =
        sql::Select(metadata)
            .column(metadata.columnReference("zoneName"))
            .column(metadata.columnReference("ownerName"))
            .column(metadata.columnReference("userModificationTime"))
            .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
            .where(sql::QueryFragment("NOT ").append(metadata.columnReference("_isDeleted")))
            .where(sql::QueryFragment("NOT ").append(SyncMetadata::TableColumns::reachedServer()))
            .where(parentFollowsServer)
            // Read through the kept lives, few, and the record names' index.
            .where(metadata.columnReference("recordName")
                       .append(" IN (SELECT \"recordName\" FROM " +
                               sql::quoteIdentifier(kMovedRecordDeletionsTableName) + ")"));
    std::vector<ck::RecordID> lives;
    for (auto& [zoneName, ownerName, time, allFields] :
         fetchAllPacks<std::string, std::string, std::int64_t, columns::AllFieldsArchive>(db,
                                                                                          select)) {
        const std::shared_ptr<ck::Record>& copy = allFields;
        if (!copy || copy->recordID().zoneID() == ck::RecordZoneID(zoneName, ownerName) ||
            time > recordModificationTime(*copy))
            continue;
        if (fetchOneValue<std::int64_t>(db, selectKeptLife(copy->recordID())))
            lives.push_back(copy->recordID());
    }
    return lives;
}

}  // namespace

void deleteRowsOfRecordIDs(const SyncEngine& engine, db::Database& db,
                           std::span<const ck::RecordID> recordIDs,
                           const SynchronizableTable& table) {
    const sql::TableDescription& description = table.description();
    const auto& metadata = SyncMetadata::tableDescription();
    // A deletion speaks of a life of the record that reached the server. A row made here and
    // never handed to a send is not that life, even with its key: an undo, or a key derived
    // from the row's data. Its save goes out.
    const sql::QueryFragment reachedServer = SyncMetadata::TableColumns::reachedServer();
    const auto copied = livesCopiedByUnsentRows(db);
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID, [&](std::span<const ck::RecordID> chunk) {
            const auto primaryKeys = sql::Select(metadata)
                                         .column(metadata.columnReference("recordPrimaryKey"))
                                         .where(metadataWhereRecordIDsIn(chunk))
                                         .where(reachedServer);
            deleteRowsKeepingCascadedDeletions(engine, db, table,
                                               description.columnReference(*description.primaryKey)
                                                   .append(" IN (")
                                                   .append(primaryKeys.queryFragment())
                                                   .append(")"));
        });
    // A child that left a kept life of these for another zone without a write of this
    // device's (a merge put the record where its parent lives here) is no more than a copy of
    // that life: the deletion takes it, as it would have had the row stayed there, instead of
    // the row's unsent save bringing the record back. A row without a parent that a merge kept
    // in its own zone holds the later write, and the deletion of the life it left may be
    // another device's move agreeing with it.
    const auto copies = engine.parentForeignKey(description.name)
                            ? copiesOfEndedLives(db, recordIDs)
                            : std::vector<std::string>{};
    if (!copies.empty()) {
        sql::QueryFragment names("(");
        for (std::size_t i = 0; i < copies.size(); ++i)
            names.append(i == 0 ? "" : ", ").bind(copies[i]);
        const auto primaryKeys = sql::Select(metadata)
                                     .column(metadata.columnReference("recordPrimaryKey"))
                                     .where(metadata.columnReference("recordName")
                                                .append(" IN ")
                                                .append(names.append(")")));
        deleteRowsKeepingCascadedDeletions(engine, db, table,
                                           description.columnReference(*description.primaryKey)
                                               .append(" IN (")
                                               .append(primaryKeys.queryFragment())
                                               .append(")"));
    }
    // Whatever was left of these lives here ended with them: a kept one needs no deletion of
    // this device's, and a row in such a zone that stays (one made here, never sent) is a life
    // of its own.
    endServerLives(db, recordIDs);
    deleteUnsyncedRecordIDs(db, recordIDs);
    // A row that went (with its parent's life, as a child) while it held no more than a copy
    // of its record's life in another zone did not end that life: the merge left it only to
    // follow the parent here, which is gone now. The server holds the record there as it was,
    // maybe the one record of the row (another device's move of the parent, undone there,
    // this zone's deletion being the undo's): deleted from here, no device would keep the row.
    // The life is no longer kept, so its deletion goes nowhere, and the record is asked of
    // the server again, as one fetched before its parent is, until its parent is here.
    for (const ck::RecordID& life : copied) reaskLifeOfGoneRow(db, life);
    // A row gone with these lives (or with their rows, as a child) leaves the lives of its
    // record that the engine left following another device's move: nothing here holds them
    // any longer, and they go as a deleted row's do. Queued as the capture queues a deletion.
    for (const ck::RecordID& released : releaseDeferredDeletions(db, std::nullopt)) {
        const auto recordType = recordNameTablePart(released.recordName());
        if (!recordType) continue;
        executeStatement(
            db, queueDeletionStatement(*ck::Record::make(std::string(*recordType), released)));
    }
}

ck::RecordID RootMetadataOfShare::recordID() const {
    return ck::RecordID(recordName, ck::RecordZoneID(zoneName, ownerName));
}

std::optional<RootMetadataOfShare> findRootMetadataOfShare(db::Database& db,
                                                           const ck::RecordID& shareRecordID) {
    const auto& metadata = SyncMetadata::tableDescription();
    const auto select = sql::Select(metadata)
                            .column(metadata.columnReference("share"))
                            .column(metadata.columnReference("recordName"))
                            .column(metadata.columnReference("zoneName"))
                            .column(metadata.columnReference("ownerName"))
                            .where(SyncMetadata::TableColumns::isShared());
    auto cursor = openPackCursor<columns::SystemFieldsArchive<ck::Share>, std::string, std::string,
                                 std::string>(db, select);
    while (auto row = cursor.next()) {
        auto& [share, recordName, zoneName, ownerName] = *row;
        if (share && share->recordID() == shareRecordID) {
            return RootMetadataOfShare{std::move(share), std::move(recordName), std::move(zoneName),
                                       std::move(ownerName)};
        }
    }
    return std::nullopt;
}

void clearShareInMetadata(db::Database& db, const std::string& recordName,
                          const std::string& zoneName, const std::string& ownerName,
                          const ck::Record& serverRecord) {
    sql::Update update = serverRecordColumnsUpdate(serverRecord);
    update.set("share", sql::QueryBinding());
    const ck::RecordID rootID(recordName, ck::RecordZoneID(zoneName, ownerName));
    executeStatement(db, update.where(findMetadataByRecordID(rootID)));
}

}  // namespace tessmoor
