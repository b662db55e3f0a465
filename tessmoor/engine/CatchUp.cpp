#include "tessmoor/engine/CatchUp.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/SynchronizingContext.h"

namespace tessmoor {
namespace {

constexpr std::string_view kAssetDataNotFound = "Asset data not found on disk";

bool hasAssetValue(const ck::Record& record, const std::string& column) {
    const auto* value = record.value(column);
    return value && value->asAsset();
}

// The bytes of the asset in the record's plain field `column`; none, reported, when there is
// no file or it does not load (the loader's error says nothing the report would not).
std::optional<sql::Bytes> assetBytes(const ck::Asset& asset, const DataManager& dataManager) {
    if (asset.fileURL()) {
        try {
            return dataManager.load(*asset.fileURL());
        } catch (...) {
        }
    }
    foundation::reportIssue(kAssetDataNotFound);
    return std::nullopt;
}

// The value written into `column`: an asset's bytes, else the encrypted value; none for NULL.
std::optional<sql::QueryFragment> columnValue(const ck::Record& record, const std::string& column,
                                              const DataManager& dataManager) {
    if (const auto* plain = record.value(column); plain && plain->asAsset()) {
        auto bytes = assetBytes(*plain->asAsset(), dataManager);
        if (!bytes) return std::nullopt;
        return sql::QueryFragment::bound(std::move(*bytes));
    }
    if (const auto* value = record.encryptedValue(column)) return recordValueBinding(*value);
    return std::nullopt;
}

sql::QueryFragment backfillColumnValue(const ck::Record& record, const std::string& column,
                                       const DataManager& dataManager) {
    return columnValue(record, column, dataManager)
        .value_or(sql::QueryFragment::bound(sql::QueryBinding()));
}

sql::QueryFragment backfillColumnAssignment(const ck::Record& record, const std::string& column,
                                            const DataManager& dataManager) {
    auto assignment = sql::QueryFragment(sql::quoteIdentifier(column)).append(" = ");
    if (auto value = columnValue(record, column, dataManager)) return assignment.append(*value);
    return assignment.append(sql::quoteIdentifier("excluded") + "." + sql::quoteIdentifier(column));
}

std::vector<std::shared_ptr<ck::Record>> storedAllFieldsRecords(db::DatabaseWriter& metadatabase,
                                                                const std::string& recordType) {
    static const std::string select = "SELECT \"_lastKnownServerRecordAllFields\" FROM " +
                                      sql::quoteIdentifier(kMetadataTableName) +
                                      " WHERE \"recordType\" = ? ORDER BY rowid";
    return metadatabase.read([&](db::Database& db) {
        std::vector<std::shared_ptr<ck::Record>> records;
        auto statement = db.makeStatement(select);
        statement.bind({db::DatabaseValue(recordType)});
        while (statement.step()) {
            const auto value = statement.columnValue(0);
            if (value.isNull()) continue;
            const auto* bytes = std::get_if<db::DatabaseValue::Blob>(&value.storage());
            if (!bytes) throw AllFieldsRepresentation::DecodingError();
            records.push_back(AllFieldsRepresentation::fromArchivedData(*bytes).queryOutput);
        }
        return records;
    });
}

}  // namespace

RecordTypesByName recordTypesByName(std::span<const RecordType> recordTypes) {
    RecordTypesByName byName;
    for (const auto& recordType : recordTypes)
        byName.insert_or_assign(recordType.tableName, recordType);
    return byName;
}

std::vector<SynchronizableTable> tablesInEngineOrder(const std::vector<SynchronizableTable>& tables,
                                                     const TablesByOrder& tablesByOrder) {
    const auto position = [&](const SynchronizableTable& table) {
        const auto found = tablesByOrder.find(table.tableName());
        return found == tablesByOrder.end() ? std::numeric_limits<std::int64_t>::max()
                                            : found->second;
    };
    auto ordered = tables;
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& left, const auto& right) {
        return position(left) < position(right);
    });
    return ordered;
}

CatchUp engineCatchUp(SyncEngine& engine) {
    return CatchUp{
        .userDatabase = engine.userDatabase(),
        .metadatabase = engine.metadatabase(),
        .target = &engine,
        .tables = tablesInEngineOrder(engine.tables(), engine.tablesByOrder()),
        .container = engine.container(),
        .dataManager = engine.dataManager(),
    };
}

void catchUp(const CatchUp& catchUp, const RecordTypesByName& stored,
             const std::vector<RecordType>& current, std::stop_token token) {
    const auto continueUnlessStopped = [&token] {
        if (token.stop_requested()) throw foundation::CancellationError();
    };
    const auto currentByName = recordTypesByName(current);
    continueUnlessStopped();
    handOverPendingChanges(catchUp, stored, currentByName);
    continueUnlessStopped();
    backfillChangedTables(catchUp, stored, currentByName);
    continueUnlessStopped();
    auto userDatabase = catchUp.userDatabase;
    storeRecordTypes(userDatabase, current);
}

void handOverPendingChanges(const CatchUp& catchUp, const RecordTypesByName& stored,
                            const RecordTypesByName& current) {
    auto userDatabase = catchUp.userDatabase;
    userDatabase.write([&](db::Database& db) {
        {
            SynchronizingChangesBinding capturedAsLocalEdits(false);
            for (const auto& table : catchUp.tables) {
                const auto& name = table.tableName();
                if (current.contains(name) && !stored.contains(name)) touchAllRows(db, table);
            }
        }
        // Last: what the states are given stays given even if the write rolled back after.
        if (catchUp.target) handOverParkedChanges(db, *catchUp.target);
    });
}

sql::QueryFragment touchAllRowsStatement(const SynchronizableTable& table) {
    const auto key = sql::quoteIdentifier(table.primaryKeyColumn().name);
    return sql::QueryFragment("UPDATE " + sql::quoteIdentifier(table.tableName()) + " SET " + key +
                              " = " + key);
}

void touchAllRows(db::Database& db, const SynchronizableTable& table) {
    executeStatement(db, touchAllRowsStatement(table));
}

void backfillChangedTables(const CatchUp& catchUp, const RecordTypesByName& stored,
                           const RecordTypesByName& current) {
    for (const auto& table : catchUp.tables) {
        const auto now = current.find(table.tableName());
        if (now == current.end()) continue;
        const auto before = stored.find(table.tableName());
        if (before != stored.end() && before->second.schema == now->second.schema) continue;
        backfillNewColumns(catchUp, table, stored, now->second);
    }
}

std::vector<std::string> newColumns(const sql::TableDescription& table, const RecordType* stored,
                                    const RecordType& current) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) {
        if (column.generated) continue;
        const auto isColumn = [&](const TableInfo& info) { return info.name == column.name; };
        const auto info =
            std::find_if(current.tableInfo.begin(), current.tableInfo.end(), isColumn);
        if (info == current.tableInfo.end()) continue;
        if (!stored || !stored->tableInfo.contains(*info)) names.push_back(column.name);
    }
    return names;
}

void backfillNewColumns(const CatchUp& catchUp, const SynchronizableTable& table,
                        const RecordTypesByName& stored, const RecordType& current) {
    const auto before = stored.find(table.tableName());
    const auto columns = newColumns(table.description(),
                                    before == stored.end() ? nullptr : &before->second, current);
    auto userDatabase = catchUp.userDatabase;
    for (auto& record : storedAllFieldsRecords(*catchUp.metadatabase, table.tableName())) {
        const auto statement =
            backfillRecordStatement(std::move(record), table.description(), columns,
                                    *catchUp.container, *catchUp.dataManager);
        if (statement.isEmpty()) continue;
        userDatabase.write([&](db::Database& db) { executeStatement(db, statement); });
    }
}

sql::QueryFragment backfillRecordStatement(std::shared_ptr<ck::Record> record,
                                           const sql::TableDescription& table,
                                           std::span<const std::string> newColumns,
                                           const CloudContainer& container,
                                           const DataManager& dataManager) {
    const auto& key = table.primaryKey;
    std::vector<std::string> candidates;
    for (const auto& column : newColumns) {
        if (column != key && hasFieldModificationTime(*record, column))
            candidates.push_back(column);
    }
    if (candidates.empty()) return {};
    // The stored copy keeps an asset's file name but not the file: the server's current copy
    // comes with its files.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const auto& column) { return hasAssetValue(*record, column); })) {
        const auto recordID = record->recordID();
        record = container.databaseForRecordID(recordID)->record(recordID);
    }

    std::vector<std::string> columns;
    for (const auto& column : table.columns) {
        if (!column.generated) columns.push_back(column.name);
    }
    sql::QueryFragment statement("INSERT INTO " + sql::quoteIdentifier(table.name) + " (");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        statement.append(i == 0 ? "" : ", ").append(sql::quoteIdentifier(columns[i]));
    }
    statement.append(") VALUES (");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        statement.append(i == 0 ? "" : ", ")
            .append(backfillColumnValue(*record, columns[i], dataManager));
    }
    statement.append(") ON CONFLICT(" + sql::quoteIdentifier(key.value_or("")) +
                     ") DO UPDATE SET ");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        statement.append(i == 0 ? " " : ",")
            .append(backfillColumnAssignment(*record, candidates[i], dataManager));
    }
    return statement;
}

void storeRecordTypes(UserDatabase& userDatabase, const std::vector<RecordType>& current) {
    if (current.empty()) return;
    sql::Insert upsert(RecordType::tableDescription());
    for (const auto& recordType : current) upsert.record(recordType);
    const std::string replaced[] = {"schema", "tableInfo"};
    upsert.onConflictDoUpdate({"tableName"}, sql::excludedAssignments(replaced));
    userDatabase.write([&](db::Database& db) { executeStatement(db, upsert); });
}

sql::QueryFragment signInRequeueStatement() {
    const auto table = sql::quoteIdentifier(kMetadataTableName);
    const auto key = sql::quoteIdentifier("recordPrimaryKey");
    return sql::QueryFragment("UPDATE " + table + " SET " + key + " = " + table + "." + key +
                              " WHERE NOT (")
        .append(SyncMetadata::TableColumns::hasLastKnownServerRecord())
        .append(")");
}

void signInRequeueWrite(db::Database& db) {
    SynchronizingChangesBinding synchronizing(true);
    SynchronizingChangesBinding capturedAsLocalEdit(false);
    executeStatement(db, signInRequeueStatement());
}

}  // namespace tessmoor
