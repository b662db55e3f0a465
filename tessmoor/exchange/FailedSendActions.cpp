#include "tessmoor/exchange/FailedSendActions.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/FetchedRecords.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/metadata/SynchronizingContext.h"

namespace tessmoor {
namespace {

// ("t"."key") = (?), the key bound as text.
sql::QueryFragment primaryKeyEquals(const std::string& primaryKey,
                                    const SynchronizableTable& table) {
    return sql::QueryFragment("(")
        .append(table.description().columnReference(table.primaryKeyColumn().name))
        .append(") = (")
        .bind(primaryKey)
        .append(")");
}

}  // namespace

void clearLastKnownServerRecordWrite(db::Database& db, const ck::Record& record) {
    setServerRecordOfMetadata(db, record.recordID(), nullptr);
}

void clearLastKnownServerRecord(SyncEngine& engine, const ck::Record& record) {
    try {
        engine.userDatabase().write(
            [&record](db::Database& db) { clearLastKnownServerRecordWrite(db, record); });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
}

void applyServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record, bool force) {
    try {
        engine.userDatabase().write([&](db::Database& db) {
            upsertFromServerRecordReportingErrors(engine, record, force, db);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
}

sql::QueryFragment foreignKeyResetSQL(const ForeignKey& foreignKey, const std::string& primaryKey,
                                      const SynchronizableTable& table,
                                      const std::optional<std::string>& defaultValue) {
    sql::QueryFragment statement("UPDATE ");
    statement.append(table.description().source())
        .append("\nSET ")
        .append(sql::quoteIdentifier(foreignKey.from));
    if (defaultValue) {
        statement.append(" = (").append(*defaultValue).append(")");
    } else {
        statement.append(" = NULL");
    }
    return statement.append("\nWHERE ").append(primaryKeyEquals(primaryKey, table));
}

void applyForeignKeyDeleteAction(db::Database& db, const ForeignKey& foreignKey,
                                 const std::string& primaryKey, const SynchronizableTable& table) {
    switch (foreignKey.onDelete) {
        case ForeignKeyAction::cascade:
            return deleteRowByPrimaryKey(db, primaryKey, table);
        case ForeignKeyAction::setNull:
            return executeStatement(
                db, foreignKeyResetSQL(foreignKey, primaryKey, table, std::nullopt));
        case ForeignKeyAction::setDefault: {
            const auto recordType = fetchOneRecordType(
                db, sql::QueryFragment()
                        .append(RecordType::tableDescription().columnReference("tableName"))
                        .append(" = ")
                        .bind(table.tableName()));
            if (!recordType) return;
            for (const TableInfo& column : recordType->tableInfo) {
                if (column.name != foreignKey.from) continue;
                // The default is SQL text as SQLite reported it when the table was looked at;
                // only a statement that stays one statement runs (see the header).
                return executeStatement(db,
                                        foreignKeyResetSQL(foreignKey, primaryKey, table,
                                                           column.defaultValue.value_or("NULL")));
            }
            return;
        }
        case ForeignKeyAction::restrict:
        case ForeignKeyAction::noAction:
            return;
    }
}

void resetForeignKeyWrite(db::Database& db, const ForeignKey& foreignKey,
                          const std::string& primaryKey, const SynchronizableTable& table) {
    SynchronizingChangesBinding userChange(false);
    applyForeignKeyDeleteAction(db, foreignKey, primaryKey, table);
}

void resetForeignKey(SyncEngine& engine, const ForeignKey& foreignKey,
                     const std::string& primaryKey, const SynchronizableTable& table) {
    engine.userDatabase().write(
        [&](db::Database& db) { resetForeignKeyWrite(db, foreignKey, primaryKey, table); });
}

void deleteRowByPrimaryKey(db::Database& db, const std::string& primaryKey,
                           const SynchronizableTable& table) {
    sql::Delete statement(table.description());
    statement.where(primaryKeyEquals(primaryKey, table));
    executeStatement(db, statement);
}

void refetchAfterPermissionFailure(SyncEngine& engine, const ck::Record& record,
                                   const std::string& primaryKey,
                                   const SynchronizableTable& table) {
    std::shared_ptr<ck::Record> serverRecord;
    try {
        serverRecord = engine.container()->sharedCloudDatabase()->record(record.recordID());
    } catch (const ck::CKError& error) {
        if (error.code() != ck::CKErrorCode::unknownItem) throw;
        engine.userDatabase().write(
            [&](db::Database& db) { deleteRowByPrimaryKey(db, primaryKey, table); });
        return;
    }
    if (serverRecord) applyServerRecord(engine, serverRecord, true);
}

}  // namespace tessmoor
