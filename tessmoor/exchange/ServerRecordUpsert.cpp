#include "tessmoor/exchange/ServerRecordUpsert.h"

#include <algorithm>
#include <array>
#include <compare>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Assignment.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/engine/ServerRecordMerge.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/OutgoingRecord.h"
#include "tessmoor/exchange/TableOrder.h"
#include "tessmoor/exchange/TableRows.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/metadata/TriggerRowSources.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"

namespace tessmoor {
namespace {

constexpr int kConstraintResultCode = 19;
constexpr int kForeignKeyExtendedResultCode = 787;

const char* valueKindName(const ck::RecordValue& value) {
    switch (value.kind()) {
        case ck::RecordValue::Kind::boolean:
            return "a boolean";
        case ck::RecordValue::Kind::signedInteger:
        case ck::RecordValue::Kind::unsignedInteger:
            return "an integer";
        case ck::RecordValue::Kind::floatingPoint:
            return "a double";
        case ck::RecordValue::Kind::string:
            return "text";
        case ck::RecordValue::Kind::bytes:
            return "bytes";
        case ck::RecordValue::Kind::date:
            return "a date";
        case ck::RecordValue::Kind::reference:
            return "a reference";
        case ck::RecordValue::Kind::asset:
            return "an asset";
        case ck::RecordValue::Kind::list:
            return "a list";
    }
    return "a value";
}

// Whether a bound value is one SQLite stores in a column of `kind` such that the row reads
// back in that kind. SQLite itself would take any of them, converting or not: this is what
// keeps a peer's text out of an integer column.
bool fitsColumn(const sql::QueryBinding& binding, sql::ColumnKind kind) {
    using Kind = sql::QueryBinding::Kind;
    switch (kind) {
        case sql::ColumnKind::boolean:
        case sql::ColumnKind::int64:
            return binding.kind() == Kind::int64;
        case sql::ColumnKind::uint64:
        case sql::ColumnKind::real:
            return binding.kind() == Kind::int64 || binding.kind() == Kind::real;
        case sql::ColumnKind::text:
            return binding.kind() == Kind::text;
        case sql::ColumnKind::date:
            return binding.kind() == Kind::date;
        case sql::ColumnKind::uuid:
            return binding.kind() == Kind::text &&
                   foundation::UUID::parse(std::get<std::string>(binding.value())).has_value();
        case sql::ColumnKind::bytes:
            return binding.kind() == Kind::bytes;
    }
    return false;
}

FetchedRecordError valueError(FetchedRecordError::Reason reason, const ck::Record& record,
                              const sql::ColumnDescription& column, std::string detail = {}) {
    return FetchedRecordError(reason, record.recordID(), record.recordType(), column.name,
                              std::move(detail));
}

// The value of one timed column, as upsertRowSQL describes it: its binding, or none for the
// literal NULL.
std::optional<sql::QueryBinding> columnValue(const ck::Record& record,
                                             const sql::ColumnDescription& column) {
    std::optional<sql::QueryBinding> binding;
    const char* found = nullptr;
    if (const ck::RecordValue* plain = record.value(column.name); plain && plain->asAsset()) {
        const ck::Asset& asset = *plain->asAsset();
        if (asset.fileURL()) {
            try {
                binding = sql::QueryBinding(
                    foundation::dependency<DataManagerKey>()->load(*asset.fileURL()));
            } catch (...) {
                // A file that does not load writes NULL, as an asset without a file does.
            }
        }
        found = "an asset";
    } else if (const ck::RecordValue* value = record.encryptedValue(column.name)) {
        sql::QueryFragment bound = recordValueBinding(*value);
        binding = bound.bindings().front();
        found = valueKindName(*value);
    }
    if (!binding) {
        if (!column.nullable)
            throw valueError(FetchedRecordError::Reason::missingValue, record, column);
        return std::nullopt;
    }
    if (!fitsColumn(*binding, column.kind))
        throw valueError(FetchedRecordError::Reason::valueDoesNotFitColumn, record, column, found);
    return binding;
}

// The parts of upsertRowSQL's statement for one record: the timed columns and the overwritten
// ones as positions in the table, and the values of the timed columns.
struct RowUpsert {
    std::vector<std::size_t> timed;
    std::vector<std::optional<sql::QueryBinding>> values;
    std::vector<std::size_t> updated;

    // The values bound, in order: the literal NULLs bind nothing.
    std::vector<sql::QueryBinding> bindings() const {
        std::vector<sql::QueryBinding> bound;
        bound.reserve(values.size());
        for (const auto& value : values) {
            if (value) bound.push_back(*value);
        }
        return bound;
    }

    // A name for the statement's text: the table, each timed column with whether its value
    // is the literal NULL, and the overwritten columns in their order.
    std::string shape(const sql::TableDescription& table) const {
        std::string name = "row upsert:" + table.name;
        const auto appendPosition = [&name](std::size_t position) {
            name.push_back(static_cast<char>(position & 0xff));
            name.push_back(static_cast<char>((position >> 8) & 0xff));
        };
        name.push_back('\0');
        for (std::size_t i = 0; i < timed.size(); ++i) {
            appendPosition(timed[i]);
            name.push_back(values[i] ? 'b' : 'n');
        }
        name.push_back('\0');
        for (const std::size_t position : updated) appendPosition(position);
        return name;
    }

    sql::QueryFragment render(const sql::TableDescription& table) const {
        if (timed.empty()) return {};
        std::vector<std::string> columns;
        std::vector<sql::QueryFragment> fragments;
        for (std::size_t i = 0; i < timed.size(); ++i) {
            columns.push_back(table.columns[timed[i]].name);
            fragments.push_back(values[i] ? sql::QueryFragment::bound(*values[i])
                                          : sql::QueryFragment("NULL"));
        }
        std::vector<std::string> updatedNames;
        for (const std::size_t position : updated)
            updatedNames.push_back(table.columns[position].name);
        sql::Insert insert(table, std::move(columns));
        insert.values(fragments);
        insert.onConflictDoUpdate({table.primaryKey.value_or("")},
                                  sql::excludedAssignments(updatedNames));
        return insert.queryFragment();
    }
};

RowUpsert rowUpsert(const ck::Record& record, const std::vector<std::string>& overwrite,
                    const sql::TableDescription& table) {
    RowUpsert upsert;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& column = table.columns[i];
        if (column.generated || !hasFieldModificationTime(record, column.name)) continue;
        upsert.timed.push_back(i);
        upsert.values.push_back(columnValue(record, column));
    }
    if (upsert.timed.empty()) return upsert;
    for (const std::string& name : overwrite) {
        if (name == table.primaryKey) continue;
        const auto timed =
            std::find_if(upsert.timed.begin(), upsert.timed.end(),
                         [&](std::size_t i) { return table.columns[i].name == name; });
        if (timed != upsert.timed.end()) upsert.updated.push_back(*timed);
    }
    return upsert;
}

std::vector<std::string> writableColumns(const sql::TableDescription& table) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) {
        if (!column.generated) names.push_back(column.name);
    }
    return names;
}

std::optional<ForeignKey> parentForeignKey(const SyncEngine& engine, const std::string& table) {
    const ForeignKey* foreignKey = engine.parentForeignKey(table);
    if (!foreignKey) return std::nullopt;
    return *foreignKey;
}

std::optional<SyncMetadata::ParentID> parentOf(const ck::Record& record) {
    if (!record.parent()) return std::nullopt;
    const std::string& name = record.parent()->recordID().recordName();
    const auto key = recordNamePrimaryKeyPart(name);
    const auto table = recordNameTablePart(name);
    if (!key || !table) return std::nullopt;
    return SyncMetadata::ParentID{std::string(*key), std::string(*table)};
}

// The new metadata row of `record`, with `copy` as its server copy.
SyncMetadata::Draft metadataDraft(const ck::Record& record, std::string primaryKey,
                                  const std::shared_ptr<ck::Record>& copy) {
    const ck::RecordZoneID& zoneID = record.recordID().zoneID();
    return {
        .id = SyncMetadata::ID{std::move(primaryKey), record.recordType()},
        .zoneName = zoneID.zoneName(),
        .ownerName = zoneID.ownerName(),
        .parentRecordID = parentOf(record),
        .lastKnownServerRecord = copy,
        ._lastKnownServerRecordAllFields = copy,
        .share = nullptr,
        ._isDeleted = false,
        .userModificationTime = recordModificationTime(record),
    };
}

// The metadata row of a record of a type no table synchronizes: inserted, or given the record
// as its server copy.
void upsertMetadata(const std::shared_ptr<ck::Record>& record, std::string primaryKey,
                    StatementCache& statements) {
    const SyncMetadata::Draft draft = metadataDraft(*record, std::move(primaryKey), record);
    std::vector<sql::Assignment> onConflict;
    setServerRecordColumns(onConflict, record.get());
    statements.execute(
        sql::Insert(SyncMetadata::Draft::tableDescription())
            .tableRow(draft.bindings())
            .onConflictDoUpdate({"recordPrimaryKey", "recordType"}, std::move(onConflict))
            .queryFragment());
}

// What the merge needs of the metadata row, read without the archives it does not use.
struct StoredState {
    std::string recordPrimaryKey;
    std::int64_t userModificationTime = 0;
    bool isDeleted = false;
    std::shared_ptr<ck::Record> allFields;
    std::shared_ptr<ck::Record> inFlight;
    // The zone the row lives in.
    std::optional<ck::RecordZoneID> zoneID;
};

sql::QueryFragment selectStoredState(const sql::QueryFragment& condition) {
    const auto& metadata = SyncMetadata::tableDescription();
    return sql::Select(metadata)
        .column(metadata.columnReference("recordPrimaryKey"))
        .column(metadata.columnReference("userModificationTime"))
        .column(metadata.columnReference("_isDeleted"))
        .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
        .column(metadata.columnReference(kInFlightRecordColumn))
        .column(metadata.columnReference("zoneName"))
        .column(metadata.columnReference("ownerName"))
        .where(condition)
        .limit(1)
        .queryFragment();
}

StoredState decodeStoredState(SQLiteQueryDecoder& decoder) {
    auto state =
        StoredState{sql::decode<std::string>(decoder), sql::decode<std::int64_t>(decoder),
                    sql::decode<bool>(decoder), columns::AllFieldsArchive::decode(decoder)};
    state.inFlight = columns::AllFieldsArchive::decode(decoder);
    auto zoneName = sql::decode<std::string>(decoder);
    auto ownerName = sql::decode<std::string>(decoder);
    state.zoneID.emplace(std::move(zoneName), std::move(ownerName));
    return state;
}

// Where Draft::bindings puts the two archives of the server copy.
constexpr std::size_t kDraftSystemFieldsPosition = 6;
constexpr std::size_t kDraftAllFieldsPosition = 7;

// The two archives of a record as the metadata row stores them, encoded once.
struct EncodedArchives {
    sql::QueryBinding systemFields;
    sql::QueryBinding allFields;

    static EncodedArchives of(const ck::Record& record) {
        return {sql::Bytes(ck::archiveSystemFields(record)),
                sql::Bytes(ck::archiveAllFields(record))};
    }

    std::shared_ptr<ck::Record> decodedAllFields() const {
        return decodeAllFields(std::get<sql::Bytes>(allFields.value()));
    }
};

sql::QueryFragment metadataKeyEquals(const std::string& primaryKey, const std::string& recordType) {
    const auto& metadata = SyncMetadata::tableDescription();
    return metadata.columnReference("recordPrimaryKey")
        .append(" = ")
        .bind(primaryKey)
        .append(" AND ")
        .append(metadata.columnReference("recordType"))
        .append(" = ")
        .bind(recordType);
}

// What the merge first reads of the metadata row of a key and record type.
struct StoredServerRecord {
    // The server copy's system fields; null without a copy.
    std::shared_ptr<ck::Record> record;
    // The row was deleted here before its record reached the server in the row's zone.
    bool deletedNeverReached = false;
};

// The metadata row of a key and record type, when it exists.
std::optional<StoredServerRecord> storedServerRecord(StatementCache& statements,
                                                     std::string_view primaryKey,
                                                     const std::string& recordType) {
    const std::string key(primaryKey);
    return statements.fetchOne(
        "metadata server record",
        [&] {
            const auto& metadata = SyncMetadata::tableDescription();
            return sql::Select(metadata)
                .column(metadata.columnReference("lastKnownServerRecord"))
                .column(sql::QueryFragment("(")
                            .append(metadata.columnReference("_isDeleted"))
                            .append(" AND NOT ")
                            .append(SyncMetadata::TableColumns::reachedServer())
                            .append(")"))
                .where(metadataKeyEquals(key, recordType))
                .limit(1)
                .queryFragment();
        },
        std::array<sql::QueryBinding, 3>{key, recordType, std::int64_t{1}},
        [](SQLiteQueryDecoder& decoder) {
            auto record = columns::SystemFieldsArchive<ck::Record>::decode(decoder);
            return StoredServerRecord{std::move(record), sql::decode<bool>(decoder)};
        });
}

// How the life of `recordID` is kept, if it is: a row left its zone, and its deletion there
// waits. `deferred` when it waits for its row, which left it following another device's record
// to the zone it lives in now. `serverRecord`: the last version of the life this device knew
// (kKeptLifeServerRecordColumn), null when none.
struct KeptLife {
    bool deferred;
    std::shared_ptr<ck::Record> serverRecord;

    // Whether `record`, of the life's ID, was made after the life ended on the server: the
    // server created it later than the version kept.
    bool outlivedBy(const ck::Record& record) const {
        return serverRecord && serverRecord->recordID() == record.recordID() &&
               saveOrder(serverRecord->creationDate(), record.creationDate()) ==
                   std::partial_ordering::less;
    }

    // Whether `record`, of the life's ID, is the version kept or an earlier one of the same
    // life: the server created it with the kept version and saved it no later.
    bool keptVersionOf(const ck::Record& record) const {
        if (!serverRecord || serverRecord->recordID() != record.recordID()) return false;
        const auto order = saveOrder(record.modificationDate(), serverRecord->modificationDate());
        return saveOrder(serverRecord->creationDate(), record.creationDate()) ==
                   std::partial_ordering::equivalent &&
               order && *order <= 0;
    }
};

std::optional<KeptLife> keptLife(const ck::RecordID& recordID, StatementCache& statements) {
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    return statements.fetchOne(
        "kept life select",
        [&] {
            return selectKeptLife(recordID, sql::quoteIdentifier(kDeletionDeferredColumn) + ", " +
                                                sql::quoteIdentifier(kKeptLifeServerRecordColumn));
        },
        std::array<sql::QueryBinding, 3>{recordID.recordName(), zoneID.zoneName(),
                                         zoneID.ownerName()},
        [](SQLiteQueryDecoder& decoder) {
            const bool deferred = sql::decode<bool>(decoder);
            return KeptLife{deferred, columns::SystemFieldsArchive<ck::Record>::decode(decoder)};
        });
}

// Whether the live metadata row of a key and record type has no row in `table`: the merge that
// stored its server copy could not write the row.
bool waitsForItsRow(const sql::TableDescription& table, const std::string& primaryKey,
                    const std::string& recordType, StatementCache& statements) {
    const auto& metadata = SyncMetadata::tableDescription();
    const auto select =
        sql::Select(metadata)
            .column(sql::QueryFragment("1"))
            .where(metadataKeyEquals(primaryKey, recordType))
            .where(sql::QueryFragment("NOT ").append(metadata.columnReference("_isDeleted")))
            .where(sql::QueryFragment("NOT EXISTS (")
                       .append(selectTableRowByPrimaryKey(table, primaryKey).queryFragment())
                       .append(")"))
            .limit(1);
    return statements
        .fetchOne(select.queryFragment(),
                  [](SQLiteQueryDecoder& decoder) { return sql::decode<std::int64_t>(decoder); })
        .has_value();
}

// Forgets the metadata row of a key and record type.
void deleteMetadata(std::string_view primaryKey, const std::string& recordType,
                    StatementCache& statements) {
    const std::string key(primaryKey);
    statements.execute(
        "metadata delete",
        [&] {
            return sql::Delete(SyncMetadata::tableDescription())
                .where(metadataKeyEquals(key, recordType))
                .queryFragment();
        },
        std::array<sql::QueryBinding, 2>{key, recordType});
}

// The metadata row of a synchronized table's record, new: the record as its server copy,
// dated `time`.
void insertMetadata(const std::shared_ptr<ck::Record>& record, std::string primaryKey,
                    std::int64_t time, const EncodedArchives& archives,
                    StatementCache& statements) {
    SyncMetadata::Draft draft = metadataDraft(*record, std::move(primaryKey), nullptr);
    draft.userModificationTime = time;
    // The draft's bindings, with the archives encoded already.
    std::vector<sql::QueryBinding> values = draft.bindings();
    values[kDraftSystemFieldsPosition] = archives.systemFields;
    values[kDraftAllFieldsPosition] = archives.allFields;
    statements.execute(
        "metadata insert",
        [&] {
            return sql::Insert(SyncMetadata::Draft::tableDescription())
                .tableRow(values)
                .queryFragment();
        },
        values);
}

// The metadata row of a synchronized table's record, existing: it follows the record's zone.
void updateMetadataZone(const ck::RecordID& recordID, std::string_view primaryKey,
                        StatementCache& statements) {
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    const std::string key(primaryKey);
    const std::string recordType(*recordNameTablePart(recordID.recordName()));
    statements.execute(
        "metadata zone update",
        [&] {
            return sql::Update(SyncMetadata::tableDescription())
                .set("zoneName", sql::QueryBinding(zoneID.zoneName()))
                .set("ownerName", sql::QueryBinding(zoneID.ownerName()))
                .where(metadataKeyEquals(key, recordType))
                .queryFragment();
        },
        std::array<sql::QueryBinding, 4>{zoneID.zoneName(), zoneID.ownerName(), key, recordType});
}

std::optional<StoredState> readStoredState(const ck::RecordID& recordID,
                                           StatementCache& statements) {
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    return statements.fetchOne(
        "metadata stored state",
        [&] { return selectStoredState(findMetadataByRecordID(recordID)); },
        std::array<sql::QueryBinding, 4>{recordID.recordName(), zoneID.zoneName(),
                                         zoneID.ownerName(), std::int64_t{1}},
        decodeStoredState);
}

// The same for the row of a key and record type, in whatever zone it lives.
std::optional<StoredState> readStoredStateOfKey(const std::string& primaryKey,
                                                const std::string& recordType,
                                                StatementCache& statements) {
    return statements.fetchOne(
        "metadata stored state of key",
        [&] { return selectStoredState(metadataKeyEquals(primaryKey, recordType)); },
        std::array<sql::QueryBinding, 3>{primaryKey, recordType, std::int64_t{1}},
        decodeStoredState);
}

void deleteUnsyncedRecordID(const ck::RecordID& recordID, StatementCache& statements) {
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    statements.execute(
        "unsynced record ID delete",
        [&] { return UnsyncedRecordID::deleteRecordID(recordID).queryFragment(); },
        std::array<sql::QueryBinding, 3>{recordID.recordName(), zoneID.zoneName(),
                                         zoneID.ownerName()});
}

// Queues the deletion of the record as the capture does for a deleted row, in the zone of
// `record`; a deletion still pending stays one.
void queueDeletion(const ck::Record& record, StatementCache& statements) {
    statements.execute(queueDeletionStatement(record));
}

// The server-record columns of `record` for its own metadata row, its archives given, and
// `time` as the row's time.
void updateServerRecordColumns(const ck::Record& record, const EncodedArchives& archives,
                               std::int64_t time, StatementCache& statements) {
    const ck::RecordID& recordID = record.recordID();
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    statements.execute(
        "metadata server record update",
        [&] {
            std::vector<sql::Assignment> assignments;
            setServerRecordColumns(assignments, &record);
            for (auto& assignment : assignments) {
                if (assignment.column == "userModificationTime")
                    assignment.value = sql::QueryFragment::bound(time);
            }
            sql::Update update(SyncMetadata::tableDescription());
            for (auto& assignment : assignments)
                update.set(std::move(assignment.column), std::move(assignment.value));
            return update.where(findMetadataByRecordID(recordID)).queryFragment();
        },
        std::array<sql::QueryBinding, 8>{
            zoneID.zoneName(), zoneID.ownerName(), archives.systemFields, archives.allFields, time,
            recordID.recordName(), zoneID.zoneName(), zoneID.ownerName()});
}

// Keeps the life of `record` as one to delete, that version of it the last one known: the row
// does not live in its zone.
void keepLife(const ck::Record& record, StatementCache& statements) {
    const ck::RecordID& recordID = record.recordID();
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    statements.execute(
        "kept life insert", [&] { return insertKeptLife(recordID, &record); },
        std::array<sql::QueryBinding, 4>{recordID.recordName(), zoneID.zoneName(),
                                         zoneID.ownerName(),
                                         sql::Bytes(ck::archiveSystemFields(record))});
}

// Queues the deletion of `recordID` as the capture queues a move's: the send withdraws it when
// no life of it is kept.
void queueDeletionOf(const std::string& recordType, const ck::RecordID& recordID,
                     StatementCache& statements) {
    queueDeletion(*ck::Record::make(recordType, recordID), statements);
}

// Marks the kept life of `recordID` as one whose deletion waits for its row (`deferred`), or
// as one to delete now.
void markKeptLife(const ck::RecordID& recordID, bool deferred, StatementCache& statements) {
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    statements.execute(
        deferred ? "kept life defer" : "kept life undefer",
        [&] {
            return sql::QueryFragment("UPDATE " +
                                      sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
                                      " SET " + sql::quoteIdentifier(kDeletionDeferredColumn) +
                                      (deferred ? " = 1" : " = 0") +
                                      " WHERE (\"recordName\", \"zoneName\", \"ownerName\") = ")
                .append(metadataRecordIDRowValue(recordID));
        },
        std::array<sql::QueryBinding, 3>{recordID.recordName(), zoneID.zoneName(),
                                         zoneID.ownerName()});
}

// The lives on the server of the live rows below the row of `recordName` that a move of it to
// `newZoneID` takes out of their zones, what the zone trigger keeps of them, of the rows with no
// save out: the answer of a save out finds the row moved and the life it left kept. Read before
// the move.
std::vector<ck::RecordID> livesLeftBelow(const std::string& recordName,
                                         const ck::RecordZoneID& newZoneID,
                                         StatementCache& statements) {
    const std::string table = sql::quoteIdentifier(kMetadataTableName);
    const auto column = [&](std::string_view name) {
        return table + "." + sql::quoteIdentifier(name);
    };
    // The subtree's names, from the root's name bound in place of the marker.
    constexpr std::string_view kRoot = "\"root name\"";
    const std::string subtree = liveDescendantMetadatasCTE(kRoot);
    const std::size_t root = subtree.find(kRoot);
    const auto select =
        sql::QueryFragment("WITH " + subtree.substr(0, root))
            .bind(recordName)
            .append(subtree.substr(root + kRoot.size()))
            .append(" SELECT " + column("recordName") + ", " + column("zoneName") + ", " +
                    column("ownerName") + " FROM " + table + " WHERE " + column("recordName") +
                    " IN (SELECT \"recordName\" FROM \"descendantMetadatas\") AND " +
                    column("recordName") + " <> ")
            .bind(recordName)
            .append(" AND (" + column("zoneName") + ", " + column("ownerName") + ") IS NOT (")
            .bind(newZoneID.zoneName())
            .append(", ")
            .bind(newZoneID.ownerName())
            .append(") AND " + column(kInFlightRecordColumn) + " IS NULL AND ")
            .append(SyncMetadata::TableColumns::reachedServer());
    std::vector<ck::RecordID> lives;
    for (auto& [name, zoneName, ownerName] :
         fetchAllPacks<std::string, std::string, std::string>(statements.database(), select)) {
        lives.emplace_back(std::move(name),
                           ck::RecordZoneID(std::move(zoneName), std::move(ownerName)));
    }
    return lives;
}

// The row of `recordName` leaves `zoneID`, where it lived here, for `newZoneID`, with its
// subtree: the zone trigger keeps what the row's life there left on the server.
// When the row follows the merged record to its zone (`followsRecord`), the move is another
// device's, which deletes the lives it knows of; the life left here may be one it has written
// to since (a move undone there, sent before this device fetched it), and a deletion sent
// from here before this device hears of that write would take it. So its deletion waits until
// this device's user deletes or moves the row, or a fetched deletion ends it
// (kDeletionDeferredColumn); the other device's merge of this life, its row living elsewhere,
// deletes it meanwhile. A row that goes where its parent lives here, not where the record
// lives, leaves the life as a move of this device's: its deletion is queued (the send
// withdraws it when nothing was kept). So do the rows below it that go along with it, and
// their saves go where they live now: a row whose save is queued or out goes there as the
// send or its answer finds it, but one with none would leave its record in the zone it left,
// which the other device's move may never have known of, and the row where no record of it is
// kept: a deletion of the row here would then delete nothing, and the record would stay for
// good.
void leaveZone(std::string_view primaryKey, const ck::RecordID& recordID,
               const ck::RecordZoneID& newZoneID, bool followsRecord, StatementCache& statements) {
    const std::vector<ck::RecordID> livesBelow =
        livesLeftBelow(recordID.recordName(), newZoneID, statements);
    updateMetadataZone(ck::RecordID(recordID.recordName(), newZoneID), primaryKey, statements);
    for (const ck::RecordID& life : livesBelow) {
        queueDeletionOf(std::string(*recordNameTablePart(life.recordName())), life, statements);
        queueSave(ck::RecordID(life.recordName(), newZoneID), statements);
    }
    if (followsRecord) {
        markKeptLife(recordID, true, statements);
    } else {
        queueDeletionOf(std::string(*recordNameTablePart(recordID.recordName())), recordID,
                        statements);
    }
}

// Where the row merged from `record` lives, when it lived in `zoneID` here and the record comes
// from another zone: the later write's zone. A child lives where its merged parent lives here
// (the parent column the merge kept or took, each with its own time), or in the record's zone
// when that parent is not here. A row without a parent lives where it was last written:
// `writtenLaterHere` when its last local write, which wrote its zone, is later than the
// record's last. So does a child that the merged record leaves with no parent (its parent
// column empty) when the merge weighed its row against the record: it has no parent to
// follow. Taken to the record's zone whatever its age, a late copy of a life this device left,
// older than the row's last write, would take the row back there and leave the row's own later
// record for another device to delete, while a device that followed that later record leaves
// the older one to this device: the server would keep both. A child whose own empty parent
// column the merge kept stays where it lives; one whose row the merge did not read takes the
// record's values, and its zone.
ck::RecordZoneID zoneOfMergedRow(const SyncEngine& engine, const sql::TableDescription& table,
                                 const ck::Record& record,
                                 const std::vector<std::string>& overwrite,
                                 const std::optional<std::vector<sql::QueryBinding>>& localRow,
                                 const ck::RecordZoneID& zoneID, bool writtenLaterHere,
                                 StatementCache& statements) {
    const auto foreignKey = parentForeignKey(engine, table.name);
    if (!foreignKey) return writtenLaterHere ? zoneID : record.recordID().zoneID();
    std::optional<std::string> parentKey;
    const bool takesRecordsParent = !localRow || std::find(overwrite.begin(), overwrite.end(),
                                                           foreignKey->from) != overwrite.end();
    if (takesRecordsParent) {
        const ck::RecordValue* value = record.encryptedValue(foreignKey->from);
        if (value && value->asString()) parentKey = *value->asString();
    } else {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (table.columns[i].name != foreignKey->from) continue;
            if (const auto* text = std::get_if<std::string>(&(*localRow)[i].value()))
                parentKey = *text;
        }
    }
    if (!parentKey) {
        const bool staysWhereItLives = !takesRecordsParent || (localRow && writtenLaterHere);
        return staysWhereItLives ? zoneID : record.recordID().zoneID();
    }
    const auto parentZone = statements.fetchOne(
        "parent zone select",
        [&] {
            const auto& metadata = SyncMetadata::tableDescription();
            return sql::Select(metadata)
                .column(metadata.columnReference("zoneName"))
                .column(metadata.columnReference("ownerName"))
                .where(metadataKeyEquals(*parentKey, foreignKey->table))
                .limit(1)
                .queryFragment();
        },
        std::array<sql::QueryBinding, 3>{*parentKey, foreignKey->table, std::int64_t{1}},
        [](SQLiteQueryDecoder& decoder) {
            auto zoneName = sql::decode<std::string>(decoder);
            return ck::RecordZoneID(std::move(zoneName), sql::decode<std::string>(decoder));
        });
    return parentZone ? *parentZone : record.recordID().zoneID();
}

// `record` with the columns that `row`, another copy of its name, dates later than it does:
// their values, each with the row's time. None taken leaves `record` as it is. The latest time
// of a column taken, if any, is `takenTime`.
std::shared_ptr<ck::Record> withLaterColumnsOf(const std::shared_ptr<ck::Record>& record,
                                               const ck::Record& row,
                                               const sql::TableDescription& table,
                                               std::optional<std::int64_t>& takenTime) {
    std::shared_ptr<ck::Record> merged = record;
    for (const auto& column : table.columns) {
        if (column.generated || !hasFieldModificationTime(row, column.name)) continue;
        const std::int64_t time = fieldModificationTime(row, column.name);
        if (time <= fieldModificationTime(*record, column.name)) continue;
        if (merged == record) merged = record->copy();
        for (const std::string& key : {column.name, recordFieldHashKey(column.name)}) {
            if (const ck::RecordValue* value = row.encryptedValue(key)) {
                merged->setEncryptedValue(key, *value);
            } else {
                merged->removeEncryptedValue(key);
            }
        }
        if (const ck::RecordValue* asset = row.value(column.name)) {
            merged->setValue(column.name, *asset);
        } else {
            merged->removeValue(column.name);
        }
        setFieldModificationTime(*merged, time, column.name);
        setRecordModificationTime(*merged, time);
        takenTime = std::max(takenTime.value_or(time), time);
    }
    return merged;
}

// Dates each column of `record` that `row`, another copy of its name, holds with the same
// value but dates later, at the row's time, as a merge of the same value dated later does:
// whether any was. Left at the record's older time, the row's later write of that value would
// read as the server's, and a save would carry it with that time, to lose to a write made
// elsewhere between the two.
bool redateSameValuesOf(ck::Record& record, const ck::Record& row,
                        const sql::TableDescription& table) {
    const auto sameValue = [](const ck::RecordValue* a, const ck::RecordValue* b) {
        return a ? b && *a == *b : !b;
    };
    bool redated = false;
    for (const auto& column : table.columns) {
        if (column.generated || !hasFieldModificationTime(row, column.name)) continue;
        const std::int64_t time = fieldModificationTime(row, column.name);
        if (time <= fieldModificationTime(record, column.name)) continue;
        const std::string hashKey = recordFieldHashKey(column.name);
        if (!sameValue(record.encryptedValue(column.name), row.encryptedValue(column.name)) ||
            !sameValue(record.encryptedValue(hashKey), row.encryptedValue(hashKey)) ||
            !sameValue(record.value(column.name), row.value(column.name)))
            continue;
        setFieldModificationTime(record, time, column.name);
        setRecordModificationTime(record, std::max(time, recordModificationTime(record)));
        redated = true;
    }
    return redated;
}

// The row keeps its zone, `zoneID`, over the merged `record` of another zone, the later write
// being its own: the merged values become the row's all-fields copy, the record's life there is
// kept and its deletion queued, and a save brings the merged values to the row's own zone. A
// record of the row in another zone is another device's move out of the row's zone, whose
// deletion there may have gone out: the row's life in its zone is not taken for one the
// server keeps (its server copy, an unanswered save and its mark go), so that deletion, when
// fetched, leaves the row, and the save makes the record there anew. Yet that life may still be
// on the server: the move may not have reached it, or `record` be no move at all (a save made
// anew there by a device that never heard of this life). A life there that reached the server,
// `ownCopy` its last known version when the row holds one, stays kept as one another device's
// move deletes, as a move back over such a life keeps it: its fetched deletion ends the life and
// not the row, while a move of the row out of its zone, or the row's deletion, before its save
// there is confirmed deletes it as any life that reached the server. But a row whose save made
// anew there was refused for the record the server still holds (`keptCopy`, the row's copy of
// that record, takes the merged values) keeps its copy: the move did not end that life, and
// cleared again, the save would be made anew and refused again, each time the other zone's
// record changes before it goes out.
// A row that came to its zone following another device's record there keeps that life
// (`followedCopy`, the row's copy of that record, takes the merged values): the life the row
// left is kept with its deletion deferred, so `record` is a version of the life that device's
// move ended, not a move out of the row's zone, and that device deletes it. Cleared, the row
// would read as a child a merge only placed where its parent lives, and that deletion, when
// fetched, would take it while the server keeps the record it followed.
// Either copy takes of `record` only the columns `record` dates later than the copy does, the
// values the merge took from it. Where the row holds the copy's later value, `record` keeps its
// own older one; copied in, it would date the column before the metadata's time, and the next
// start would take a change made to the row without the capture for one the capture dated
// then: sent at that time, the very time of the value it replaces, it ties with that value on
// the devices that hold it, and each keeps its own.
// A `record` the server dated no later than it made the record followed is a version that the
// move left behind: that device deletes it, or came back there and saves a later one, which
// only a deletion sent from here before this device hears of it would take. The life keeps
// waiting for the row. The copy's own date moves on with this device's saves where it
// followed: a record saved after the move and before such a save (that device's move back,
// whose deletion of the record followed the server refused) would read as left behind, and
// the mover, following this device's later write, would leave it waiting as well, kept for
// good. So is a `record` dated later whose life there began before the followed one's
// and whose last write (`fetchedTime`, before the merge dated it by the row) is earlier than
// the copy's: the server dates a record anew when a child of it is saved, with no write of its
// own. A device coming back there saves its row, which holds the writes of the copy it saved
// when it moved, and a record made there anew since the move began its life after it.
void stayInZone(const ck::Record& record, const sql::TableDescription& table,
                const ck::RecordZoneID& zoneID, std::int64_t time, std::int64_t fetchedTime,
                const std::shared_ptr<ck::Record>& followedCopy,
                const std::shared_ptr<ck::Record>& keptCopy, const ck::Record* ownCopy,
                StatementCache& statements) {
    const ck::RecordID& recordID = record.recordID();
    const ck::RecordID ownID(recordID.recordName(), zoneID);
    if (followedCopy || keptCopy) {
        std::optional<std::int64_t> takenTime;
        const std::shared_ptr<ck::Record> merged =
            withLaterColumnsOf(followedCopy ? followedCopy : keptCopy, record, table, takenTime);
        updateServerRecordColumns(*merged, EncodedArchives::of(*merged), time, statements);
    } else {
        // Forgotten, the life there would stay on the server with no row of it anywhere once
        // the row left the zone, or was deleted, before its save went out.
        const auto& metadata = SyncMetadata::tableDescription();
        const bool reached = metadataOfRecordMeets(statements.database(), ownID,
                                                   SyncMetadata::TableColumns::reachedServer());
        if (reached) {
            statements.execute(insertKeptLife(ownID, ownCopy));
            markKeptLife(ownID, true, statements);
        }
        statements.execute(sql::Update(metadata)
                               .set("_lastKnownServerRecordAllFields",
                                    sql::QueryBinding(sql::Bytes(ck::archiveAllFields(record))))
                               .set("lastKnownServerRecord", sql::QueryBinding())
                               .set(std::string(kInFlightRecordColumn), sql::QueryBinding())
                               .set(std::string(kReachedServerColumn), sql::QueryBinding(false))
                               .set("userModificationTime", sql::QueryBinding(time))
                               .where(findMetadataByRecordID(ownID))
                               .queryFragment());
    }
    const auto order = followedCopy
                           ? saveOrder(record.modificationDate(), followedCopy->creationDate())
                           : std::nullopt;
    const bool leftBehindByTheMove =
        order && (*order <= 0 || (fetchedTime < recordModificationTime(*followedCopy) &&
                                  saveOrder(record.creationDate(), followedCopy->creationDate()) ==
                                      std::partial_ordering::less));
    if (!leftBehindByTheMove) {
        keepLife(record, statements);
        // The row stays: whatever this device left there following a move is its to delete now.
        markKeptLife(recordID, false, statements);
        queueDeletionOf(record.recordType(), recordID, statements);
    }
    queueSave(ownID, statements);
}

bool isForeignKeyViolation(const db::DatabaseError& error) {
    return error.resultCode == kConstraintResultCode &&
           error.extendedResultCode == kForeignKeyExtendedResultCode;
}

// Whether two copies of a row name one parent in `parentColumn`, an empty column naming none.
bool namesTheSameParent(const ck::Record& one, const ck::Record& other,
                        const std::string& parentColumn) {
    const ck::RecordValue* value = one.encryptedValue(parentColumn);
    const ck::RecordValue* otherValue = other.encryptedValue(parentColumn);
    return value ? otherValue && *value == *otherValue : !otherValue;
}

}  // namespace

FetchedRecordError::FetchedRecordError(Reason reason, ck::RecordID recordID, std::string recordType,
                                       std::string column, std::string detail)
    : reason(reason),
      recordID(std::move(recordID)),
      recordType(std::move(recordType)),
      column(std::move(column)),
      detail(std::move(detail)) {}

std::string FetchedRecordError::localizedDescription() const {
    const std::string record =
        "Record " + recordID.debugDescription() + " of type " + sql::quoteIdentifier(recordType);
    switch (reason) {
        case Reason::recordTypeMismatch:
            return record + " is not named for its own table.";
        case Reason::valueDoesNotFitColumn:
            return record + " holds " + detail + " for the column " + sql::quoteIdentifier(column) +
                   ", which does not fit the column.";
        case Reason::missingValue:
            return record + " holds no value for the column " + sql::quoteIdentifier(column) +
                   ", which cannot be NULL.";
    }
    return record + " cannot be merged.";
}

sql::Update serverRecordColumnsUpdate(const ck::Record& record) {
    sql::Update update(SyncMetadata::tableDescription());
    setServerRecordColumns(update, &record);
    return update;
}

sql::QueryFragment upsertRowSQL(const ck::Record& record, const std::vector<std::string>& overwrite,
                                const sql::TableDescription& table) {
    return rowUpsert(record, overwrite, table).render(table);
}

bool upsertFromServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record,
                            bool force, db::Database& db) {
    StatementCache statements(db);
    return upsertFromServerRecord(engine, record, force, statements);
}

bool upsertFromServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record,
                            bool force, StatementCache& statements, bool* repairs) {
    if (repairs) *repairs = false;
    const ck::RecordID recordID = record->recordID();
    const auto primaryKey = recordNamePrimaryKeyPart(recordID.recordName());
    if (!primaryKey) return true;
    if (!record->encryptedValue(kRecordModificationTimeKey)) return true;
    if (recordNameTablePart(recordID.recordName()) != std::string_view(record->recordType())) {
        throw FetchedRecordError(FetchedRecordError::Reason::recordTypeMismatch, recordID,
                                 record->recordType());
    }

    const auto tableIt = engine.tablesByName().find(record->recordType());
    if (tableIt == engine.tablesByName().end()) {
        upsertMetadata(record, std::string(*primaryKey), statements);
        return false;
    }
    const sql::TableDescription& table = tableIt->second.description();

    // A metadata row this merge inserts holds what the merge would read back: the record's
    // key, not deleted, and the record as its server copy, whose archives are encoded once for
    // the insert and, while the record stays as it is, the last write. Its time is the one a
    // merge leaves a row without local edits at, the earliest time the record dates a column
    // at. The record's own time may be later than every column's (a device's write that
    // changed no value dates its copy, and the save built from it): as the row's time, the
    // start would read a column written here without the capture, which the copy dates
    // earlier, as an edit the capture made then, and send it with that old time, to lose to a
    // write made elsewhere before it.
    std::optional<StoredState> stored;
    std::optional<EncodedArchives> inserted;
    // Whether the server took a version after the stored copy.
    bool newerThanStored = true;
    // Whether the record is a later version of a life this device keeps to delete, its row
    // living in another zone: a write made there by a device that stayed in that zone.
    bool writtenOverLifeLeftHere = false;
    auto storedRecord = storedServerRecord(statements, *primaryKey, record->recordType());
    if (storedRecord && storedRecord->deletedNeverReached && !force) {
        // A row made here and deleted before its record ever reached the server is no life of
        // this record, which another device made with its key: the deletion has nothing to
        // delete and is dropped (the send withdraws it, the metadata being live again), and the
        // record is taken as a new row. Kept, the deletion would go out as one of this record
        // and delete the other device's row everywhere.
        deleteMetadata(*primaryKey, record->recordType(), statements);
        storedRecord.reset();
    }
    if (!storedRecord && !force) {
        const auto life = keptLife(recordID, statements);
        if (life && life->outlivedBy(*record)) {
            // A record the server made there after the version this device kept: the kept life
            // ended on the server (another device's deletion or move, or this device's own
            // deletion whose answer a relaunch lost), and the record is a newer life, which that
            // deletion never stood for. Sent again, the deletion would take it everywhere: the
            // life is forgotten, which withdraws its queued deletion, and the record merges as
            // any new one.
            forgetKeptLives(statements.database(), std::span<const ck::RecordID>(&recordID, 1));
        } else if (life) {
            // The row was deleted here after it left this zone, and the deletion of its life
            // here waits to be sent: the deletion wins, as it does for a row still marked
            // deleted. But that deletion may be out already, applied by the server before this
            // record was saved there: then the record is a newer life, which the deletion's
            // answer does not end. The record is asked of the server again until that answer
            // (the answer asks it once more): what the server still holds after the deletion
            // is no copy of the life this device deleted. Where the life keeps its version, the
            // record is a copy of it (not created later), and the deletion is queued here too:
            // a start asks for such a life before it queues its deletion, and this is that
            // answer. With no version kept, the record may be a newer life: only asked.
            if (!life->deferred) {
                statements.execute(UnsyncedRecordID::insert(recordID).queryFragment());
                if (life->serverRecord) queueDeletionOf(record->recordType(), recordID, statements);
            }
            return false;
        }
    }
    if (storedRecord) {
        const std::shared_ptr<ck::Record>& serverRecord = storedRecord->record;
        // A version the server held before the stored copy is dropped whole, before it moves
        // the row's zone. Merged, it would take the copy's values under its own older date,
        // and an answer dated between the two (a save's late result) would then replace the
        // copy as newer: an edit set back to that answer's value would be lost to the next
        // merge.
        // Only a copy of the same life dates it: the server dates each zone's record on its own.
        const bool sameLife = serverRecord && serverRecord->recordID() == recordID;
        if (!force && sameLife && predatesServerRecord(*record, *serverRecord)) {
            // A copy stored by a merge that could not write its row (the parent was not here)
            // is no version of the row: the record waits, kept as unsynced, until its row can
            // be written. This record's arrival took it off that list; dropped without it,
            // nothing would ask for the stored version again, and the row would never come.
            if (waitsForItsRow(table, std::string(*primaryKey), record->recordType(), statements))
                statements.execute(UnsyncedRecordID::insert(recordID).queryFragment());
            return true;
        }
        newerThanStored = !sameLife || predatesServerRecord(*serverRecord, *record);
        stored = readStoredStateOfKey(std::string(*primaryKey), record->recordType(), statements);
        if (!stored) return true;
        // The row lives in another zone, and the record is the version of the life it left
        // there that this device kept to delete: no write of another device's since. Merged,
        // that older copy would stand for the row's server copy and cost the row its later
        // writes, or take it back there; the life's deletion is queued instead, as the start
        // leaves it to this answer. A record the server made there later is a newer life, and
        // one of the same life saved later holds another device's write: those merge as any.
        // A private table's row follows every record of it, as below.
        if (!force && !stored->isDeleted && stored->zoneID &&
            *stored->zoneID != recordID.zoneID() && !isPrivateTable(engine, table.name)) {
            const auto life = keptLife(recordID, statements);
            if (life && !life->deferred && life->keptVersionOf(*record)) {
                deleteUnsyncedRecordID(recordID, statements);
                queueDeletionOf(record->recordType(), recordID, statements);
                return false;
            }
            writtenOverLifeLeftHere = life && !life->deferred && !life->outlivedBy(*record);
        }
        // A row that lives in another zone here merges the record as any: where it lives, the
        // later write's zone, is only known after the merge. A private table's rows live in
        // the default zone whatever their parent's: a live row follows the record, and the life
        // it leaves is one to delete, as for any move of this device's (the send withdraws the
        // deletion when nothing was kept). Left kept with nothing queued, two records of the
        // row, one in each zone, would stay on the server for good, each device's row following
        // whichever it merged last.
        if (stored->zoneID != recordID.zoneID() &&
            (stored->isDeleted || force || isPrivateTable(engine, table.name))) {
            if (!stored->isDeleted && !force && stored->zoneID) {
                leaveZone(*primaryKey, ck::RecordID(recordID.recordName(), *stored->zoneID),
                          recordID.zoneID(), false, statements);
            } else {
                updateMetadataZone(recordID, *primaryKey, statements);
            }
            stored = readStoredState(recordID, statements);
            if (!stored) return true;
        }
    } else {
        inserted = EncodedArchives::of(*record);
        const std::int64_t time = earliestFieldModificationTime(*record, table);
        insertMetadata(record, std::string(*primaryKey), time, *inserted, statements);
        stored = StoredState{std::string(*primaryKey), time, false, nullptr};
    }
    // A record new here whose name had a row here until a fetched deletion of its life in
    // another zone took it: that deletion may have been the move that brought the record here,
    // which deleted there whatever version the server held, writes the mover never saw among
    // them. The row's values the record dates earlier, or lacks, are the later writes: the row
    // keeps them, as it keeps values of its server copy that a fetched record lacks, and a save
    // brings them to the server, which lost them.
    // So is a child's, whose parent's move takes its record along as the server held it and
    // dates none of its columns anew, when the record names the parent the row named (or, as
    // the row, none). A record naming another parent is the child's own move, which its parent
    // column tells and dates: the move that took the row only when it dates that column later
    // than the row does, and then the row keeps what it dates later of the other columns. One
    // dated no later is an older life of the name, not the move that deleted the row's, when it
    // holds a write of the row's made after the row's parent was written: the row knew that life
    // and went on from it to the parent of the life deleted, whose deletion is a move back not in
    // the record, and takes nothing of it. One holding no such write is a save the row never saw
    // after its parent was written (the row's own move, made after the mover's, was lost with its
    // life): the later writes win, column by column, as for any move.
    std::shared_ptr<const ck::Record> deletedRow =
        inserted && !force ? engine.deletedRecords().takeRowDeletedInAnotherZone(recordID)
                           : nullptr;
    if (const auto foreignKey = parentForeignKey(engine, table.name); deletedRow && foreignKey) {
        const std::string& parentColumn = foreignKey->from;
        const bool sameParent = namesTheSameParent(*deletedRow, *record, parentColumn);
        const std::int64_t rowParentTime = fieldModificationTime(*deletedRow, parentColumn);
        const bool movedAfterTheRow = fieldModificationTime(*record, parentColumn) > rowParentTime;
        const bool holdsALaterWriteOfTheRow =
            std::any_of(table.columns.begin(), table.columns.end(), [&](const auto& column) {
                return column.name != parentColumn && column.name != table.primaryKey &&
                       hasFieldModificationTime(*record, column.name) &&
                       hasFieldModificationTime(*deletedRow, column.name) &&
                       fieldModificationTime(*record, column.name) ==
                           fieldModificationTime(*deletedRow, column.name) &&
                       fieldModificationTime(*record, column.name) > rowParentTime;
            });
        if (!sameParent && !movedAfterTheRow && holdsALaterWriteOfTheRow) deletedRow = nullptr;
    }
    // The child rows that a fetched deletion of the row's record took along, which a record
    // bringing the row back does not bring: made again here with the row, as this device's
    // own writes, so that their saves go out (withdrawing the deletions the cascade queued)
    // and no device loses them. Those it reset name the row again, and their saves carry that
    // over the reset the delete queued.
    const std::vector<DeletedRecords::KeptRow> deletedChildren =
        inserted && !force ? engine.deletedRecords().takeChildrenOfDeletedRow(*record)
                           : std::vector<DeletedRecords::KeptRow>();

    // When the record's last write was made, before the merge dates it by the row.
    const std::int64_t fetchedTime = recordModificationTime(*record);
    setRecordModificationTime(*record, stored->userModificationTime);
    if (stored->isDeleted && !force) {
        // The row was deleted here and its deletion waits to be sent. Writing the server's
        // copy back would leave the row behind once the deletion goes out and drops the
        // metadata, so only the newer copy is kept as the last known one; the deletion wins.
        statements.execute(serverRecordColumnsUpdate(*record)
                               .where(findMetadataByRecordID(recordID))
                               .queryFragment());
        // The deletion may have gone out already, before the server took this version (a
        // save that made the record anew after it): it is queued again, so that it wins there
        // as well and the server does not keep a record this device dropped for good.
        if (newerThanStored) queueDeletion(*record, statements);
        return false;
    }
    std::vector<std::string> overwrite = writableColumns(table);
    // Whether the merge knows the record has no row yet.
    bool newRow = false;
    // A column taken from the stored copy means the fetched record lacks a value the last
    // known server copy held newer: the server took an older one since (a deletion, then an
    // older save that made the record anew). The row keeps the newer value, and only a save
    // brings it back to the server; without one this device would differ from the others for
    // good.
    MergeOutcome merge;
    // The local row, when the merge read it.
    std::optional<std::vector<sql::QueryBinding>> localRow;
    // Whether the merge weighed the row against its copy of a life in a zone it left.
    bool storedOfAnotherLife = false;
    if (!force && (stored->allFields || inserted || stored->inFlight)) {
        const auto& row = localRow = statements.fetchOne(
            "row select:" + table.name,
            [&] {
                return selectTableRowByPrimaryKey(table, stored->recordPrimaryKey).queryFragment();
            },
            std::array<sql::QueryBinding, 2>{stored->recordPrimaryKey, std::int64_t{1}},
            [&table](SQLiteQueryDecoder& decoder) { return decodeTableRow(decoder, table); });
        if (row) {
            // A row the new metadata did not know of merges with the copy just inserted, as
            // it reads back.
            const std::shared_ptr<ck::Record> allFields = stored->allFields ? stored->allFields
                                                          : inserted ? inserted->decodedAllFields()
                                                                     : nullptr;
            storedOfAnotherLife = allFields && stored->zoneID == recordID.zoneID() &&
                                  allFields->recordID().zoneID() != recordID.zoneID();
            merge = mergeServerRecord(*record,
                                      LocalEditCopies{.stored = allFields.get(),
                                                      .inFlight = stored->inFlight.get(),
                                                      .editTime = stored->userModificationTime,
                                                      .storedOfAnotherLife = storedOfAnotherLife},
                                      table, *row, overwrite, parentForeignKey(engine, table.name));
            if (allFields) inserted.reset();
        } else {
            newRow = true;
        }
    }
    // The capture's update trigger dates the row upsert below as an edit made now. The
    // metadata's time goes back to what dates the local edits the merge left in the row, or,
    // with none left, to the earliest time the server copy dates a column at: the start then
    // takes a column found changed since for a change made without the capture, and dates it.
    // Columns taken from a row deleted with its life in another zone date the row's edits.
    std::optional<std::int64_t> takenTime;
    const std::shared_ptr<ck::Record> rowRecord =
        deletedRow && newRow ? withLaterColumnsOf(record, *deletedRow, table, takenTime) : record;
    // The row's write of a value the record holds is as much a later write as one of another
    // value: the server copy keeps its time, so that the save brings it over.
    const bool redatedServerCopy =
        rowRecord != record && redateSameValuesOf(*record, *deletedRow, table);
    // Values kept from the copy of a life the row left date no earlier than that copy does,
    // and values the server lost no earlier than the stored copy dates them.
    const std::int64_t metadataTime = std::max(
        takenTime              ? *takenTime
        : merge.keptLocalEdits ? (storedOfAnotherLife && stored->allFields
                                      ? std::max(stored->userModificationTime,
                                                 recordModificationTime(*stored->allFields))
                                      : stored->userModificationTime)
                               : earliestFieldModificationTime(*record, table),
        merge.owedStoredValuesTime.value_or(std::numeric_limits<std::int64_t>::min()));
    // Where the merged row lives: the record's zone, unless the row lives in another zone
    // here, where the later write decides. A child lives where its merged parent lives here,
    // whatever zone it lived in: the record of a child new here, or one given a parent this
    // device moved to another zone, would otherwise stay in the record's zone, apart from its
    // parent, and name it there, where the server then refuses the deletion of the parent's
    // life that its move queued.
    ck::RecordZoneID rowZone = recordID.zoneID();
    const ck::RecordZoneID livedIn = stored->zoneID.value_or(rowZone);
    // Whether the row left the zone it lived in here for the one the merge chose.
    bool leftItsZone = false;
    if (livedIn != rowZone ||
        (!force && !isPrivateTable(engine, table.name) && parentForeignKey(engine, table.name))) {
        // The row's last write here: the metadata's time dates the local edits, and a merge
        // takes it back to the earliest time its copy dates a column at, so the copy's record
        // time dates the last write of the row's life here that the server holds.
        const std::int64_t writtenHere =
            std::max(stored->userModificationTime,
                     stored->allFields ? recordModificationTime(*stored->allFields) : 0);
        // Two lives dated alike, column by column, hold the same last write: one is a move of
        // the other (a move writes no column), and the server saved the later move last. The
        // row stays where it lives when its copy of the record there was saved after `record`,
        // so every device that hears of both picks one zone, in whatever order they come.
        // Following whichever comes last, a device that heard of a move back and then of the
        // life it left would go back there, and the fetched deletion of that life would take
        // the row and release the deletion of the move back.
        const bool savedLaterHere =
            writtenHere == fetchedTime && stored->allFields &&
            stored->allFields->recordID() == ck::RecordID(recordID.recordName(), livedIn) &&
            saveOrder(record->modificationDate(), stored->allFields->modificationDate()) ==
                std::partial_ordering::less;
        rowZone = zoneOfMergedRow(engine, table, *rowRecord, overwrite, localRow, livedIn,
                                  writtenHere > fetchedTime || savedLaterHere, statements);
        if (rowZone != livedIn) {
            leaveZone(*primaryKey, ck::RecordID(recordID.recordName(), livedIn), rowZone,
                      rowZone == recordID.zoneID() && !writtenOverLifeLeftHere, statements);
            leftItsZone = true;
        }
    }
    const bool staysInItsZone = rowZone != recordID.zoneID();

    try {
        {
            ActiveZoneBinding zone(rowZone);
            const RowUpsert upsert = rowUpsert(*rowRecord, overwrite, table);
            if (!upsert.timed.empty()) {
                statements.execute(
                    upsert.shape(table), [&] { return upsert.render(table); }, upsert.bindings());
            }
        }
        // The metadata inserted above names the record's parent, and the capture's insert
        // trigger leaves it as it is while the engine writes: a parent the row took from its
        // deleted row's later write is named here, as the capture names it. Left naming the
        // record's older parent, the save would carry that parent's reference beside the row's
        // column, in the row's zone, where the server refuses it when that parent lives in
        // another zone, and the save would be sent again and again while the deletion of the
        // life the row left went through.
        if (rowRecord != record) {
            if (const auto foreignKey = parentForeignKey(engine, table.name)) {
                if (!namesTheSameParent(*rowRecord, *record, foreignKey->from)) {
                    // As the capture names it: the row's column as the metadata's text column
                    // stores it, whatever the key's kind, none for an empty column.
                    const auto parentKey = sql::Select(table)
                                               .column(table.columnReference(foreignKey->from))
                                               .where(table.columnReference(*table.primaryKey)
                                                          .append(" = ")
                                                          .bind(std::string(*primaryKey)));
                    statements.execute(
                        sql::Update(SyncMetadata::tableDescription())
                            .set("parentRecordPrimaryKey", sql::QueryFragment("(")
                                                               .append(parentKey.queryFragment())
                                                               .append(")"))
                            .set("parentRecordType", sql::QueryBinding(foreignKey->table))
                            .where(metadataKeyEquals(std::string(*primaryKey), table.name))
                            .queryFragment());
                }
            }
        }
        if (!deletedChildren.empty()) {
            SynchronizingChangesBinding capturedAsLocalWrite(false);
            for (const DeletedRecords::KeptRow& child : deletedChildren) {
                const auto childTable = engine.tablesByName().find(child.tableName);
                if (childTable == engine.tablesByName().end()) continue;
                const sql::TableDescription& description = childTable->second.description();
                if (!child.reset) {
                    statements.execute(sql::Insert(description)
                                           .tableRow(child.values)
                                           .onConflictDoNothing()
                                           .queryFragment());
                    continue;
                }
                // A row the delete reset names its parent again while the column still holds
                // what the reset wrote: another value there is a write of the user's since.
                const std::string& column = description.columns[child.reset->column].name;
                statements.execute(
                    sql::Update(description)
                        .set(column, child.values[child.reset->column])
                        .where(description.columnReference(*description.primaryKey)
                                   .append(" = ")
                                   .bind(child.reset->key))
                        .where(description.columnReference(column).append(" IS ").bind(
                            child.reset->value))
                        .queryFragment());
            }
        }
        deleteUnsyncedRecordID(recordID, statements);
        // A record new on both sides left its metadata row as inserted: the capture's insert
        // trigger changes no metadata while the engine writes, so the update would write
        // every column with the value it holds.
        if (staysInItsZone) {
            // The row lives where it went following another device's record, whose copy it
            // holds, and left this record's life for it.
            const bool followedHere =
                !leftItsZone && stored->allFields &&
                stored->allFields->recordID() == ck::RecordID(recordID.recordName(), rowZone) &&
                storedRecord && storedRecord->record &&
                storedRecord->record->recordID() == stored->allFields->recordID() &&
                keptLife(recordID, statements).value_or(KeptLife{false}).deferred;
            // The row's save made anew in its zone after it stayed over another zone's record
            // was refused for the record the server holds there, whose copy the row took: the
            // server kept the row's life in its zone whatever that move did, and the row's
            // copy of it stays, so that the save goes out as a version of it. So does a copy
            // of a life the server began there after it last saved `record` (a save made anew
            // here after an earlier life there was gone, whose answer, or refusal, gave the
            // copy): the device that saved `record` moved out of an earlier life, never this
            // one, which no device's move stands to delete. Cleared, the save would be made
            // anew and refused; and were the row deleted first, the deletion, with nothing to
            // tell that the life reached the server, would be withdrawn and leave that record
            // on the server with no row of it anywhere.
            const ck::RecordID ownID(recordID.recordName(), rowZone);
            const bool holdsOwnCopy = !followedHere && !leftItsZone && stored->allFields &&
                                      stored->allFields->recordID() == ownID && storedRecord &&
                                      storedRecord->record &&
                                      storedRecord->record->recordID() == ownID;
            const bool savedAnewAndRefused = stored->inFlight &&
                                             stored->inFlight->recordID() == ownID &&
                                             !stored->inFlight->recordChangeTag();
            const bool lifeBeganAfterRecord =
                saveOrder(record->modificationDate(),
                          stored->allFields ? stored->allFields->creationDate() : std::nullopt) ==
                std::partial_ordering::less;
            // Nor did any device that held this life write `record`: a move out of it writes
            // the parent column after the life's own write of it, or, following its parent,
            // carries that write, while `record` dates the column earlier (a save made anew
            // where the row was before another device moved it here).
            const auto foreignKey = parentForeignKey(engine, table.name);
            const bool parentWrittenBeforeLife =
                foreignKey && stored->allFields &&
                hasFieldModificationTime(*record, foreignKey->from) &&
                hasFieldModificationTime(*stored->allFields, foreignKey->from) &&
                fieldModificationTime(*record, foreignKey->from) <
                    fieldModificationTime(*stored->allFields, foreignKey->from);
            const bool ownLifeKept = holdsOwnCopy && (savedAnewAndRefused || lifeBeganAfterRecord ||
                                                      parentWrittenBeforeLife);
            stayInZone(
                *record, table, rowZone, metadataTime, fetchedTime,
                followedHere ? stored->allFields : nullptr,
                ownLifeKept ? stored->allFields : nullptr,
                storedRecord && storedRecord->record && storedRecord->record->recordID() == ownID
                    ? storedRecord->record.get()
                    : nullptr,
                statements);
            return true;
        }
        if (!(inserted && newRow && isSynchronizingChanges()) || takenTime) {
            updateServerRecordColumns(
                *record, inserted && !redatedServerCopy ? *inserted : EncodedArchives::of(*record),
                metadataTime, statements);
        }
        // The row keeps values the fetched record lacks though the stored copy dates them later
        // (the server lost them, or holds them in the life the row leaves): the metadata's time
        // is theirs, not a capture's, and the copy now holds the record's older values. Held in
        // the row alone, a value written over them without the capture would read at the next
        // start as the capture's edit of that time and go out with it, to tie with the very
        // value it replaced on the devices that hold that one, each keeping its own. Kept as the
        // in-flight copy with their times, as a hand-over keeps what it sends, they tell the
        // start which values that time dates, and that a save still owes them to the server.
        if (merge.owedStoredValuesTime && stored->allFields && !stored->inFlight) {
            std::optional<std::int64_t> owedTime;
            const std::shared_ptr<ck::Record> owed =
                withLaterColumnsOf(record, *stored->allFields, table, owedTime);
            if (owed != record) keepInFlightRecordWrite(statements.database(), *owed);
        }
        // A row that came to the record's zone with local edits kept: the save that carries
        // them was queued for the zone it left, where it no longer lives and which the send
        // withdraws, so it is queued here, where the row lives now. So is one whose row came
        // back here with values its copy of the life it left dates later than this record.
        if (merge.tookStoredValues || merge.redatedLocalEdits ||
            ((leftItsZone || storedOfAnotherLife) && merge.keptLocalEdits) || takenTime) {
            queueSave(recordID, statements);
            // Only values of a copy the server gave are its own to bring back: a copy without
            // a change tag is the one a hand-over wrote, and holds this device's writes the
            // server never confirmed.
            if (repairs) {
                *repairs = merge.tookStoredValues && !merge.keptLocalEdits &&
                           !merge.redatedLocalEdits && !leftItsZone && !takenTime &&
                           stored->allFields && stored->allFields->recordChangeTag();
            }
        }
    } catch (const db::DatabaseError& error) {
        if (!isForeignKeyViolation(error)) throw;
        statements.execute(UnsyncedRecordID::insert(recordID).queryFragment());
        return true;
    }
    return merge.keptLocalEdits || merge.tookStoredValues || merge.redatedLocalEdits ||
           takenTime.has_value();
}

}  // namespace tessmoor
