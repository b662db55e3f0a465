#include "tessmoor/exchange/ServerRecordUpsert.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/db/DatabaseError.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Assignment.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/engine/ServerRecordMerge.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/TableOrder.h"
#include "tessmoor/exchange/TableRows.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/SynchronizingContext.h"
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

// The value of one timed column, as upsertRowSQL describes it.
sql::QueryFragment columnValue(const ck::Record& record, const sql::ColumnDescription& column) {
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
        return sql::QueryFragment("NULL");
    }
    if (!fitsColumn(*binding, column.kind))
        throw valueError(FetchedRecordError::Reason::valueDoesNotFitColumn, record, column, found);
    return sql::QueryFragment::bound(std::move(*binding));
}

std::vector<std::string> writableColumns(const sql::TableDescription& table) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) {
        if (!column.generated) names.push_back(column.name);
    }
    return names;
}

std::optional<ForeignKey> parentForeignKey(const SyncEngine& engine, const std::string& table) {
    const auto* foreignKeys = engine.foreignKeysByTableName().find(table);
    if (!foreignKeys || foreignKeys->size() != 1) return std::nullopt;
    return foreignKeys->front();
}

std::optional<SyncMetadata::ParentID> parentOf(const ck::Record& record) {
    if (!record.parent()) return std::nullopt;
    const std::string& name = record.parent()->recordID().recordName();
    const auto key = recordNamePrimaryKeyPart(name);
    const auto table = recordNameTablePart(name);
    if (!key || !table) return std::nullopt;
    return SyncMetadata::ParentID{std::string(*key), std::string(*table)};
}

void upsertMetadata(const std::shared_ptr<ck::Record>& record, std::string primaryKey,
                    bool isSynchronizedTable, StatementCache& statements) {
    const ck::RecordZoneID& zoneID = record->recordID().zoneID();
    SyncMetadata::Draft draft{
        .id = SyncMetadata::ID{std::move(primaryKey), record->recordType()},
        .zoneName = zoneID.zoneName(),
        .ownerName = zoneID.ownerName(),
        .parentRecordID = parentOf(*record),
        .lastKnownServerRecord = record,
        ._lastKnownServerRecordAllFields = record,
        .share = nullptr,
        ._isDeleted = false,
        .userModificationTime = recordModificationTime(*record),
    };
    std::vector<sql::Assignment> onConflict;
    if (isSynchronizedTable) {
        onConflict.push_back({"zoneName", sql::QueryFragment::bound(zoneID.zoneName())});
        onConflict.push_back({"ownerName", sql::QueryFragment::bound(zoneID.ownerName())});
    } else {
        setServerRecordColumns(onConflict, record.get());
    }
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
};

sql::QueryFragment selectStoredState(const ck::RecordID& recordID) {
    const auto& metadata = SyncMetadata::tableDescription();
    return sql::Select(metadata)
        .column(metadata.columnReference("recordPrimaryKey"))
        .column(metadata.columnReference("userModificationTime"))
        .column(metadata.columnReference("_isDeleted"))
        .column(metadata.columnReference("_lastKnownServerRecordAllFields"))
        .column(inFlightRecordReference())
        .where(findMetadataByRecordID(recordID))
        .limit(1)
        .queryFragment();
}

// The writable columns of `row` (one binding per column of `table`) for which
// `isTaken(index, name)` holds, in column order; none when the row does not fit the table.
template <class Predicate>
std::vector<std::string> rowColumnsWhere(const sql::TableDescription& table,
                                         std::span<const sql::QueryBinding> row,
                                         Predicate&& isTaken) {
    std::vector<std::string> columns;
    if (row.size() != table.columns.size()) return columns;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!table.columns[i].generated && isTaken(i, table.columns[i].name))
            columns.push_back(table.columns[i].name);
    }
    return columns;
}

// The columns whose local value differs from the last known server copy (an edit not yet
// sent) while the fetched record holds a value written after that edit. The merge keeps
// every unsent edit, but an outgoing record writes a column only at a time not older than
// the server's, so an older edit would stay here and never reach the server: the newer
// server value replaces it instead. A column the stored copy changed at least as late as
// the fetched record is the merge's to decide.
std::vector<std::string> localEditsOlderThanServer(const ck::Record& fetched,
                                                   const ck::Record& stored,
                                                   const sql::TableDescription& table,
                                                   std::span<const sql::QueryBinding> row,
                                                   std::int64_t editTime) {
    return rowColumnsWhere(table, row, [&](std::size_t i, const std::string& column) {
        const std::int64_t serverTime = fieldModificationTime(fetched, column);
        return serverTime > editTime && fieldModificationTime(stored, column) < serverTime &&
               rowValueDiffersFromRecord(row[i], column, stored);
    });
}

// The columns changed here since the in-flight copy was handed to the engine, unless the
// fetched record changed them later still. The stored copy cannot show such a change when it
// takes the row back to the value the server had before: a fetched record that carries the
// in-flight value would otherwise overwrite the newer one.
std::vector<std::string> editsSinceInFlightCopy(const ck::Record& fetched,
                                                const ck::Record& inFlight,
                                                const sql::TableDescription& table,
                                                std::span<const sql::QueryBinding> row,
                                                std::int64_t editTime) {
    return rowColumnsWhere(table, row, [&](std::size_t i, const std::string& column) {
        return fieldModificationTime(fetched, column) <= editTime &&
               rowValueDiffersFromRecord(row[i], column, inFlight);
    });
}

bool isForeignKeyViolation(const db::DatabaseError& error) {
    return error.resultCode == kConstraintResultCode &&
           error.extendedResultCode == kForeignKeyExtendedResultCode;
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
    std::vector<std::string> timed;
    std::vector<sql::QueryFragment> values;
    for (const auto& column : table.columns) {
        if (column.generated || !hasFieldModificationTime(record, column.name)) continue;
        timed.push_back(column.name);
        values.push_back(columnValue(record, column));
    }
    if (timed.empty()) return {};
    std::vector<std::string> updated;
    for (const std::string& name : overwrite) {
        if (name == table.primaryKey) continue;
        if (std::find(timed.begin(), timed.end(), name) != timed.end()) updated.push_back(name);
    }
    sql::Insert insert(table, std::move(timed));
    insert.values(values);
    insert.onConflictDoUpdate({table.primaryKey.value_or("")}, sql::excludedAssignments(updated));
    return insert.queryFragment();
}

void upsertFromServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record,
                            bool force, db::Database& db) {
    StatementCache statements(db);
    upsertFromServerRecord(engine, record, force, statements);
}

void upsertFromServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record,
                            bool force, StatementCache& statements) {
    const ck::RecordID recordID = record->recordID();
    const auto primaryKey = recordNamePrimaryKeyPart(recordID.recordName());
    if (!primaryKey) return;
    if (!record->encryptedValue(kRecordModificationTimeKey)) return;
    if (recordNameTablePart(recordID.recordName()) != std::string_view(record->recordType())) {
        throw FetchedRecordError(FetchedRecordError::Reason::recordTypeMismatch, recordID,
                                 record->recordType());
    }

    const auto tableIt = engine.tablesByName().find(record->recordType());
    const bool isSynchronizedTable = tableIt != engine.tablesByName().end();
    upsertMetadata(record, std::string(*primaryKey), isSynchronizedTable, statements);

    const std::optional<StoredState> stored =
        statements.fetchOne(selectStoredState(recordID), [](SQLiteQueryDecoder& decoder) {
            auto state =
                StoredState{sql::decode<std::string>(decoder), sql::decode<std::int64_t>(decoder),
                            sql::decode<bool>(decoder), columns::AllFieldsArchive::decode(decoder)};
            state.inFlight = columns::AllFieldsArchive::decode(decoder);
            return state;
        });
    if (!stored || !isSynchronizedTable) return;
    const sql::TableDescription& table = tableIt->second.description();

    setRecordModificationTime(*record, stored->userModificationTime);
    if (stored->isDeleted && !force) {
        // The row was deleted here and its deletion waits to be sent. Writing the server's
        // copy back would leave the row behind once the deletion goes out and drops the
        // metadata, so only the newer copy is kept as the last known one; the deletion wins.
        statements.execute(serverRecordColumnsUpdate(*record)
                               .where(findMetadataByRecordID(recordID))
                               .queryFragment());
        return;
    }
    std::vector<std::string> overwrite = writableColumns(table);
    if (!force && (stored->allFields || stored->inFlight)) {
        const auto row = statements.fetchOne(
            selectTableRowByPrimaryKey(table, stored->recordPrimaryKey).queryFragment(),
            [&table](SQLiteQueryDecoder& decoder) { return decodeTableRow(decoder, table); });
        if (row && stored->allFields) {
            const auto outdated = localEditsOlderThanServer(*record, *stored->allFields, table,
                                                            *row, stored->userModificationTime);
            mergeServerRecord(*record, *stored->allFields, table, *row, overwrite,
                              parentForeignKey(engine, table.name));
            for (const std::string& column : outdated) {
                if (std::find(overwrite.begin(), overwrite.end(), column) == overwrite.end())
                    overwrite.push_back(column);
            }
        }
        if (row && stored->inFlight) {
            for (const std::string& column : editsSinceInFlightCopy(
                     *record, *stored->inFlight, table, *row, stored->userModificationTime)) {
                std::erase(overwrite, column);
            }
        }
    }

    try {
        {
            ActiveZoneBinding zone(recordID.zoneID());
            statements.execute(upsertRowSQL(*record, overwrite, table));
        }
        statements.execute(UnsyncedRecordID::deleteRecordID(recordID).queryFragment());
        statements.execute(serverRecordColumnsUpdate(*record)
                               .where(findMetadataByRecordID(recordID))
                               .queryFragment());
    } catch (const db::DatabaseError& error) {
        if (!isForeignKeyViolation(error)) throw;
        statements.execute(UnsyncedRecordID::insert(recordID).queryFragment());
    }
}

}  // namespace tessmoor
