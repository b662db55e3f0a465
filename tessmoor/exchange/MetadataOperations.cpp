#include "tessmoor/exchange/MetadataOperations.h"

#include <exception>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/engine/ServerRecordMerge.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/StatementCache.h"
#include "tessmoor/exchange/TableOrder.h"
#include "tessmoor/exchange/TableRows.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace tessmoor {
namespace {

// Whether `incoming` replaces `stored` as the last known server record.
bool isNewerServerRecord(const ck::Record& incoming, const ck::Record* stored) {
    if (!stored || !stored->modificationDate()) return true;
    const auto& date = incoming.modificationDate();
    return date && *date > *stored->modificationDate();
}

// What the row of `record` holds of it, column for column.
enum class RowOfRecord {
    // The row is gone, or its table is one the engine does not know: it has nothing the
    // server lacks.
    none,
    holdsRecord,
    // Changed after the record was built: more than the server confirmed. A later send of
    // it, refused and queued again, may wait in the engine's memory only.
    holdsMore,
};

RowOfRecord rowOfRecord(const SyncEngine& engine, db::Database& db, const ck::Record& record) {
    const auto table = engine.tablesByName().find(record.recordType());
    const auto key = recordNamePrimaryKeyPart(record.recordID().recordName());
    if (table == engine.tablesByName().end() || !key) return RowOfRecord::none;
    const sql::TableDescription& description = table->second.description();
    StatementCache statements(db);
    const auto row = statements.fetchOne(
        selectTableRowByPrimaryKey(description, std::string(*key)).queryFragment(),
        [&description](SQLiteQueryDecoder& decoder) {
            return decodeTableRow(decoder, description);
        });
    if (!row || !isRowOfTable(description, *row)) return RowOfRecord::none;
    for (std::size_t i = 0; i < row->size(); ++i) {
        const auto& column = description.columns[i];
        if (!column.generated && rowValueDiffersFromRecord((*row)[i], column.name, record))
            return RowOfRecord::holdsMore;
    }
    return RowOfRecord::holdsRecord;
}

// Dates the live metadata row of `record`, its server copy now, at `time`.
void setMetadataTime(db::Database& db, const ck::Record& record, std::int64_t time) {
    executeStatement(db, sql::Update(SyncMetadata::tableDescription())
                             .set("userModificationTime", sql::QueryBinding(time))
                             .where(findMetadataByRecordID(record.recordID()))
                             .where(sql::QueryFragment("NOT ").append(
                                 SyncMetadata::tableDescription().columnReference("_isDeleted"))));
}

// Whether `confirmed` is the save of `inFlight`: the server keeps a saved record's fields as
// they were sent, values, digests and times alike.
bool isSaveOf(const ck::Record& confirmed, const ck::Record& inFlight) {
    return confirmed.encryptedValues() == inFlight.encryptedValues();
}

// The in-flight copy of the metadata row of `recordID`; null without one.
std::shared_ptr<ck::Record> inFlightCopy(db::Database& db, const ck::RecordID& recordID) {
    const auto& metadata = SyncMetadata::tableDescription();
    const auto inFlight = fetchOneValue<columns::AllFieldsArchive>(
        db, sql::Select(metadata)
                .column(metadata.columnReference(kInFlightRecordColumn))
                .where(findMetadataByRecordID(recordID))
                .limit(1));
    return inFlight ? *inFlight : nullptr;
}

// Whether the confirmed save `record` answers the in-flight copy of its row: the copy is the
// record confirmed. The late result of an earlier save leaves a later send waiting, whose
// copy a value set back may still be an edit of.
bool confirmsInFlightRecord(db::Database& db, const ck::Record& record) {
    const auto inFlight = inFlightCopy(db, record.recordID());
    return !inFlight || isSaveOf(record, *inFlight);
}

}  // namespace

bool isInFlightRecord(db::Database& db, const ck::Record& sent) {
    const auto inFlight = inFlightCopy(db, sent.recordID());
    return inFlight && isSaveOf(sent, *inFlight);
}

sql::QueryFragment metadataWhereRecordIDsIn(std::span<const ck::RecordID> recordIDs) {
    return findMetadataByRecordIDs(recordIDs);
}

std::optional<SyncMetadata> fetchOneMetadata(db::Database& db, sql::QueryFragment condition) {
    return fetchOneTableRow<SyncMetadata>(
        db, sql::Select(SyncMetadata::tableDescription()).where(std::move(condition)));
}

std::optional<RecordType> fetchOneRecordType(db::Database& db, sql::QueryFragment condition) {
    return fetchOneTableRow<RecordType>(
        db, sql::Select(RecordType::tableDescription()).where(std::move(condition)));
}

std::vector<std::pair<std::string, std::string>> fetchAllMetadataPairs(db::Database& db,
                                                                       const sql::Select& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& [first, second] : fetchAllPacks<std::string, std::string>(db, query)) {
        pairs.emplace_back(std::move(first), std::move(second));
    }
    return pairs;
}

void deleteMetadataOfRecordIDs(db::Database& db, std::span<const ck::RecordID> recordIDs,
                               const sql::QueryFragment& alsoWhere) {
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID,
        [&](std::span<const ck::RecordID> chunk) {
            sql::Delete statement(SyncMetadata::tableDescription());
            statement.where(metadataWhereRecordIDsIn(chunk));
            if (!alsoWhere.isEmpty()) statement.where(alsoWhere);
            executeStatement(db, statement);
        },
        alsoWhere.bindings().size());
}

void forgetKeptLives(db::Database& db, std::span<const ck::RecordID> recordIDs) {
    const std::string table = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID, [&](std::span<const ck::RecordID> chunk) {
            sql::QueryFragment statement(
                "DELETE FROM " + table +
                " WHERE (\"recordName\", \"zoneName\", \"ownerName\") IN (");
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                statement.append(i == 0 ? "" : ", ").append(metadataRecordIDRowValue(chunk[i]));
            }
            executeStatement(db, statement.append(")"));
        });
}

void endServerLives(db::Database& db, std::span<const ck::RecordID> recordIDs) {
    forgetKeptLives(db, recordIDs);
    const auto& metadata = SyncMetadata::tableDescription();
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID,
        [&](std::span<const ck::RecordID> chunk) {
            executeStatement(db,
                             sql::Update(metadata)
                                 .set(std::string(kReachedServerColumn), sql::QueryBinding(false))
                                 .where(metadataWhereRecordIDsIn(chunk))
                                 .where(metadata.columnReference(kReachedServerColumn)));
        },
        1);
}

std::optional<std::partial_ordering> saveOrder(const std::optional<foundation::Date>& first,
                                               const std::optional<foundation::Date>& second) {
    if (!first || !second) return std::nullopt;
    return *first <=> *second;
}

bool predatesServerRecord(const ck::Record& record, const ck::Record& stored) {
    const auto& date = record.modificationDate();
    const auto& storedDate = stored.modificationDate();
    if (!storedDate) return false;
    // Undated, `record` is this device's own save whose answer never came: the server saved
    // whatever it dated no earlier than that save.
    return !date || *date < *storedDate;
}

namespace {

// The all-fields copy of the metadata row of `recordID`; null without one, or when it no longer
// decodes.
std::shared_ptr<ck::Record> allFieldsCopy(db::Database& db, const ck::RecordID& recordID) {
    try {
        const auto kept = fetchOneValue<columns::AllFieldsArchive>(
            db, sql::Select(SyncMetadata::tableDescription())
                    .column(SyncMetadata::tableDescription().columnReference(
                        "_lastKnownServerRecordAllFields"))
                    .where(findMetadataByRecordID(recordID))
                    .limit(1));
        return kept ? *kept : nullptr;
    } catch (const AllFieldsRepresentationDecodingError&) {
        return nullptr;
    }
}

// Whether the row of `record`, with no server copy, keeps an all-fields copy of the same life
// dated later than `record`, or one of the record's life in another zone. A move out of the
// zone and back clears the server copy but keeps that copy, the base every later merge weighs
// the row against: the late answer of an older save is no news of that life, and taking it
// would date the row's edits since before their base, so a merge would read them as unchanged
// and take the server's values over them. A row that stayed in its zone over another zone's
// record keeps that record, the merged values with their times, as its base: the answer of a
// save sent before the stay would put the base back to the values of that save, and the row's
// later values would read as edits dated at the metadata's time, which the stay took back to
// the earliest time the base dates a column at, so they would go out dated before they were
// written. The save the stay queued goes without a tag, and the server's refusal brings its
// record, which the merge weighs against that base column by column. A copy that does not
// decode, or an undated record (a save handed over now), leaves the adoption as it was.
bool predatesKeptCopy(db::Database& db, const ck::Record& record) {
    const auto& date = record.modificationDate();
    if (!date) return false;
    const std::shared_ptr<ck::Record> copy = allFieldsCopy(db, record.recordID());
    if (!copy) return false;
    // Another zone's record of the name: the base a stay, or a move here, left the row.
    if (!(copy->recordID() == record.recordID()))
        return copy->recordID().recordName() == record.recordID().recordName();
    if (!copy->modificationDate()) return false;
    return *date < *copy->modificationDate();
}

}  // namespace

std::vector<ck::RecordID> recordIDsWhoseMetadataMeets(db::Database& db,
                                                      std::span<const ck::RecordID> recordIDs,
                                                      const sql::QueryFragment& condition) {
    const auto& metadata = SyncMetadata::tableDescription();
    std::vector<ck::RecordID> found;
    forEachInListChunk(
        db, recordIDs, kBindingsPerRecordID, [&](std::span<const ck::RecordID> chunk) {
            const auto select = sql::Select(metadata)
                                    .column(metadata.columnReference("recordName"))
                                    .column(metadata.columnReference("zoneName"))
                                    .column(metadata.columnReference("ownerName"))
                                    .where(findMetadataByRecordIDs(chunk))
                                    .where(condition);
            for (auto& [name, zoneName, ownerName] :
                 fetchAllPacks<std::string, std::string, std::string>(db, select))
                found.emplace_back(std::move(name),
                                   ck::RecordZoneID(std::move(zoneName), std::move(ownerName)));
        });
    return found;
}

bool metadataOfRecordMeets(db::Database& db, const ck::RecordID& recordID,
                           sql::QueryFragment condition) {
    return fetchOneValue<std::int64_t>(db, sql::Select(SyncMetadata::tableDescription())
                                               .column(sql::QueryFragment("1"))
                                               .where(findMetadataByRecordID(recordID))
                                               .where(std::move(condition))
                                               .limit(1))
        .has_value();
}

bool hasMetadata(db::Database& db, const ck::RecordID& recordID) {
    return fetchOneValue<std::int64_t>(db, sql::Select(SyncMetadata::tableDescription())
                                               .column(sql::QueryFragment("1"))
                                               .where(findMetadataByRecordID(recordID))
                                               .limit(1))
        .has_value();
}

bool holdsServerCopy(db::Database& db, const ck::RecordID& recordID) {
    return metadataOfRecordMeets(db, recordID,
                                 SyncMetadata::TableColumns::hasLastKnownServerRecord());
}

std::optional<std::shared_ptr<ck::Record>> fetchServerCopy(db::Database& db,
                                                           const ck::RecordID& recordID) {
    const auto& metadata = SyncMetadata::tableDescription();
    return fetchOneValue<columns::SystemFieldsArchive<ck::Record>>(
        db, sql::Select(metadata)
                .column(metadata.columnReference("lastKnownServerRecord"))
                .where(findMetadataByRecordID(recordID))
                .limit(1));
}

bool adoptNewerServerRecordWrite(db::Database& db, const ck::Record& record) {
    // Only the stored system fields decide, so a row whose all-fields copy no longer decodes
    // still takes a newer record and with it a copy that does.
    const auto stored = fetchServerCopy(db, record.recordID());
    if (!stored) return false;
    if (!isNewerServerRecord(record, stored->get())) return false;
    if (!stored->get() && predatesKeptCopy(db, record)) return false;
    setServerRecordOfMetadata(db, record.recordID(), &record);
    return true;
}

void setServerRecordOfMetadata(db::Database& db, const ck::RecordID& recordID,
                               const ck::Record* record) {
    sql::Update update(SyncMetadata::tableDescription());
    setServerRecordColumns(update, record);
    update.where(findMetadataByRecordID(recordID));
    executeStatement(db, update);
}

void keepInFlightRecordWrite(db::Database& db, const ck::Record& record) {
    executeStatement(db, sql::Update(SyncMetadata::tableDescription())
                             .set(std::string(kInFlightRecordColumn),
                                  sql::QueryBinding(sql::Bytes(ck::archiveAllFields(record))))
                             .where(findMetadataByRecordID(record.recordID())));
}

void forgetInFlightRecordWrite(db::Database& db, const ck::RecordID& recordID) {
    executeStatement(db, sql::Update(SyncMetadata::tableDescription())
                             .set(std::string(kInFlightRecordColumn), sql::QueryBinding())
                             .where(findMetadataByRecordID(recordID))
                             .where(SyncMetadata::TableColumns::hasInFlightRecord()));
}

bool forgetInFlightRecordFetchedBackWrite(const SyncEngine& engine, db::Database& db,
                                          const ck::Record& fetched) {
    if (!isInFlightRecord(db, fetched) ||
        rowOfRecord(engine, db, fetched) != RowOfRecord::holdsRecord)
        return false;
    // A fetch answered before a later record reached the row brings the save back older than
    // the row's copy: a row that holds it again, edited back to it since, holds more than the
    // server does, and its queued save owes the server that edit.
    const auto copy = allFieldsCopy(db, fetched.recordID());
    if (!copy || copy->recordID() != fetched.recordID() ||
        rowOfRecord(engine, db, *copy) != RowOfRecord::holdsRecord)
        return false;
    forgetInFlightRecordWrite(db, fetched.recordID());
    return true;
}

void adoptNewerServerRecord(SyncEngine& engine, const ck::Record& record, InFlightRecord role) {
    try {
        engine.userDatabase().write([&engine, &record, role](db::Database& db) {
            const bool adopted = adoptNewerServerRecordWrite(db, record);
            if (role == InFlightRecord::handedOver) {
                keepInFlightRecordWrite(db, record);
                return;
            }
            const RowOfRecord row = rowOfRecord(engine, db, record);
            if (row == RowOfRecord::holdsMore || !confirmsInFlightRecord(db, record)) return;
            forgetInFlightRecordWrite(db, record.recordID());
            // Not adopted, the save is older than the record the server holds now, which may
            // lack what it carried: a third device deleted the record and made it anew from
            // older values, and the merge of that record kept this row's values because this
            // save was out to bring them. With the save answered, only a save queued now owes
            // the server what the row holds beyond its copy.
            if (!adopted && row == RowOfRecord::holdsRecord) {
                const auto copy = allFieldsCopy(db, record.recordID());
                if (copy && copy->recordID() == record.recordID() &&
                    rowOfRecord(engine, db, *copy) == RowOfRecord::holdsMore) {
                    StatementCache statements(db);
                    queueSave(record.recordID(), statements);
                }
                return;
            }
            // The row holds its copy and no send waits for a result: it has no local edit, and
            // is dated as a merge dates such a row, at the earliest time the copy dates a column
            // at. The metadata's time may be later than every column's: the capture dates a
            // write that changed no value, and the save built from it, and the adoption raises
            // the time to the record's. Left so, the start would read a column written here
            // without the capture, which the copy dates earlier, as an edit the capture made
            // then, and send it with that old time, to lose to a write made elsewhere before it.
            if (adopted && row == RowOfRecord::holdsRecord) {
                const auto table = engine.tablesByName().find(record.recordType());
                setMetadataTime(db, record,
                                earliestFieldModificationTime(record, table->second.description()));
            }
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
}

void adoptNewerServerRecords(SyncEngine& engine,
                             std::span<const std::shared_ptr<ck::Record>> records) {
    if (records.empty()) return;
    // A savepoint, not the statement's own rollback, undoes a failed record: a trigger that
    // fails with RAISE(FAIL) keeps what its statement wrote before it.
    static constexpr const char* kSavepoint = "SAVEPOINT \"tessmoor_icloud_adoption\"";
    static constexpr const char* kRollback = "ROLLBACK TO \"tessmoor_icloud_adoption\"";
    static constexpr const char* kRelease = "RELEASE \"tessmoor_icloud_adoption\"";
    try {
        engine.userDatabase().write([&records](db::Database& db) {
            for (const auto& record : records) {
                db.execute(kSavepoint);
                try {
                    adoptNewerServerRecordWrite(db, *record);
                    keepInFlightRecordWrite(db, *record);
                } catch (...) {
                    // Reported first: should the rollback fail too, the transaction is gone
                    // and that failure ends the write, but this record's error is not lost.
                    foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
                    db.execute(kRollback);
                }
                db.execute(kRelease);
            }
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
}

void queueSave(const ck::RecordID& recordID, StatementCache& statements) {
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    statements.execute(
        sql::QueryFragment("SELECT " + sql::quoteIdentifier(kDidUpdateFunction) + "(")
            .bind(recordID.recordName())
            .append(", ")
            .bind(zoneID.zoneName())
            .append(", ")
            .bind(zoneID.ownerName())
            .append(", ")
            .bind(zoneID.zoneName())
            .append(", ")
            .bind(zoneID.ownerName())
            .append(", NULL)"));
}

sql::QueryFragment queueDeletionStatement(const ck::Record& record) {
    return sql::QueryFragment("SELECT " + sql::quoteIdentifier(kDidDeleteFunction) + "(")
        .bind(record.recordID().recordName())
        .append(", ")
        .bind(sql::Bytes(ck::archiveSystemFields(record)))
        .append(", NULL, NULL, NULL)");
}

}  // namespace tessmoor
