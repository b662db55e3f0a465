#include "tessmoor/exchange/FailedSendActions.h"

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Select.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/FetchedRecords.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/metadata/SyncMetadata.h"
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

sql::QueryBinding bindingOf(const db::DatabaseValue& value) {
    return std::visit(
        [](const auto& stored) -> sql::QueryBinding {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return sql::QueryBinding();
            } else if constexpr (std::is_same_v<T, db::DatabaseValue::Blob>) {
                return sql::QueryBinding(sql::Bytes(stored));
            } else {
                return sql::QueryBinding(stored);
            }
        },
        value.storage());
}

// The value of a stored column default, SQL text as SQLite reported it when the table was
// looked at: evaluated alone, as one statement with nothing after it, no parameter and one
// value, so that no text in it can reach the UPDATE that takes the value.
sql::QueryBinding evaluatedDefault(db::Database& db, const std::string& defaultValue) {
    const auto refuse = [&] {
        throw std::invalid_argument("The stored default \"" + defaultValue +
                                    "\" is not one value.");
    };
    const std::string text = "SELECT (" + defaultValue + ")";
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int code =
        sqlite3_prepare_v2(db.handle(), text.c_str(), static_cast<int>(text.size()), &raw, &tail);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    if (code != SQLITE_OK || !statement || tail != text.c_str() + text.size() ||
        sqlite3_bind_parameter_count(statement.get()) != 0 ||
        sqlite3_column_count(statement.get()) != 1 || sqlite3_step(statement.get()) != SQLITE_ROW) {
        refuse();
    }
    db::DatabaseValue value;
    switch (sqlite3_column_type(statement.get(), 0)) {
        case SQLITE_INTEGER:
            value = db::DatabaseValue(
                static_cast<std::int64_t>(sqlite3_column_int64(statement.get(), 0)));
            break;
        case SQLITE_FLOAT:
            value = db::DatabaseValue(sqlite3_column_double(statement.get(), 0));
            break;
        case SQLITE_TEXT:
            value = db::DatabaseValue(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0))));
            break;
        case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 0));
            value = db::DatabaseValue(
                db::DatabaseValue::Blob(bytes, bytes + sqlite3_column_bytes(statement.get(), 0)));
            break;
        }
        default:
            break;
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) refuse();
    return bindingOf(value);
}

// Runs `body` in one write of the engine's user database; a failure is reported as
// "Tessmoor CloudKit Failure", never thrown. Returns whether the write committed.
template <class Body>
bool writeReportingFailure(SyncEngine& engine, Body&& body) {
    try {
        engine.userDatabase().write(std::forward<Body>(body));
        return true;
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        return false;
    }
}

}  // namespace

void clearLastKnownServerRecordWrite(db::Database& db, const ck::Record& record) {
    setServerRecordOfMetadata(db, record.recordID(), nullptr);
}

void clearLastKnownServerRecord(SyncEngine& engine, const ck::Record& record) {
    writeReportingFailure(
        engine, [&record](db::Database& db) { clearLastKnownServerRecordWrite(db, record); });
}

std::shared_ptr<ck::Record> forgetRefusedServerCopyWrite(db::Database& db,
                                                         const ck::Record& record) {
    const auto stored = fetchServerCopy(db, record.recordID());
    if (stored && *stored && (*stored)->recordChangeTag() != record.recordChangeTag()) return {};
    clearLastKnownServerRecordWrite(db, record);
    // The life the row held there is gone from the server. A row that came to that zone
    // following another device's record left its lives elsewhere for that device to delete:
    // the life followed stood for that device's move. With it gone, the save makes the row's
    // own life there, and a record fetched from a life left is no version that move left
    // behind but one that device went on with (a move back, a list made again after a
    // deletion). Those lives are no longer kept: a record of theirs fetched later is merged
    // and then deleted, as any of another zone. Deleted now, a write of that device there not
    // fetched yet would go with them; left waiting, each device would wait for the other and
    // the server keep the row in both zones.
    if (stored && *stored && (*stored)->recordChangeTag()) {
        executeStatement(
            db, sql::QueryFragment("DELETE FROM " +
                                   sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
                                   " WHERE " + sql::quoteIdentifier(kDeletionDeferredColumn) +
                                   " AND \"recordName\" = ")
                    .bind(record.recordID().recordName()));
    }
    return stored ? *stored : nullptr;
}

void forgetRefusedServerCopy(SyncEngine& engine, const ck::Record& record) {
    std::shared_ptr<ck::Record> forgotten;
    writeReportingFailure(
        engine, [&](db::Database& db) { forgotten = forgetRefusedServerCopyWrite(db, record); });
    // The server holds nothing of that copy's life any longer: a fetch it answered before
    // must not bring the copy back, should the row go before the save made anew does.
    if (forgotten) engine.deletedRecords().remember(*forgotten);
}

void forgetUnheldSave(SyncEngine& engine, const ck::Record& refused) {
    if (refused.recordChangeTag()) return;
    writeReportingFailure(engine, [&](db::Database& db) {
        forgetRefusedServerCopyWrite(db, refused);
        if (isInFlightRecord(db, refused)) forgetInFlightRecordWrite(db, refused.recordID());
        // A row that left that zone while the save was out (a merge took it where its parent
        // lives) left that save's life kept there: no life of it stands on the server, and a
        // deletion of the name fetched later ends an earlier one, which must not take the row.
        // A row living there still (moved back over another device's kept life) keeps it.
        if (!hasMetadata(db, refused.recordID()))
            forgetKeptLives(db, std::span<const ck::RecordID>(&refused.recordID(), 1));
    });
}

void restoreRowOfRefusedSave(SyncEngine& engine, const ck::Record& refused) {
    if (refused.recordChangeTag()) return;
    const auto kept = engine.deletedRecords().takeRowOfRefusedSave(refused);
    if (!kept) return;
    const auto table = engine.tablesByName().find(kept->row.tableName);
    if (table == engine.tablesByName().end()) return;
    writeReportingFailure(engine, [&](db::Database& db) {
        // A row of the name back here since (a fetched record brought it) holds the record.
        if (fetchOneValue<std::int64_t>(
                db, selectAnyMetadataOfRecordName(refused.recordID().recordName())))
            return;
        try {
            SynchronizingChangesBinding capturedAsLocalWrite(false);
            executeStatement(db, sql::Insert(table->second.description())
                                     .tableRow(kept->row.values)
                                     .onConflictDoNothing()
                                     .queryFragment());
        } catch (const db::DatabaseError& error) {
            if (error.resultCode != SQLITE_CONSTRAINT ||
                error.extendedResultCode != SQLITE_CONSTRAINT_FOREIGNKEY)
                throw;
            // Its parent is gone here: the parent's deletion would have taken the row along.
            return;
        }
        // Dated as it was: the values are the row's writes of then, not edits made now.
        sql::Update update(SyncMetadata::tableDescription());
        update.set("userModificationTime", sql::QueryBinding(kept->time));
        if (kept->allFields) {
            update.set("_lastKnownServerRecordAllFields",
                       sql::Bytes(ck::archiveAllFields(*kept->allFields)));
        }
        executeStatement(
            db, update.where(findLiveMetadataByRecordName(refused.recordID().recordName())));
    });
}

void endRefusedLifeMovedBackInto(SyncEngine& engine, const ck::Record& refused) {
    const ck::RecordID& recordID = refused.recordID();
    writeReportingFailure(engine, [&](db::Database& db) {
        const auto& metadata = SyncMetadata::tableDescription();
        const bool movedBack = metadataOfRecordMeets(
            db, recordID,
            metadata.columnReference(std::string(kReachedServerColumn))
                .append(" AND NOT ")
                .append(SyncMetadata::TableColumns::hasLastKnownServerRecord()));
        if (!movedBack) return;
        endServerLives(db, std::span<const ck::RecordID>(&recordID, 1));
        if (isInFlightRecord(db, refused)) forgetInFlightRecordWrite(db, recordID);
    });
}

bool settleRefusedRepair(SyncEngine& engine, const ck::Record& refused) {
    bool settled = false;
    const bool written = writeReportingFailure(engine, [&](db::Database& db) {
        settled = holdsServerCopy(db, refused.recordID());
        if (settled && isInFlightRecord(db, refused))
            forgetInFlightRecordWrite(db, refused.recordID());
    });
    return written && settled;
}

void applyServerRecord(SyncEngine& engine, const std::shared_ptr<ck::Record>& record, bool force) {
    writeReportingFailure(engine, [&](db::Database& db) {
        upsertFromServerRecordReportingErrors(engine, record, force, db);
    });
}

bool mergeRefusedSaveServerRecord(SyncEngine& engine, const ck::Record& refused,
                                  const std::shared_ptr<ck::Record>& serverRecord) {
    bool leftToSend = true;
    // Whether the server's answer holds a life the deletion memory counts as deleted here.
    bool memoryDisproven = false;
    const bool written = writeReportingFailure(engine, [&](db::Database& db) {
        if (isInFlightRecord(db, refused)) {
            bool repairs = false;
            leftToSend =
                upsertFromServerRecordReportingErrors(engine, serverRecord, false, db, &repairs);
            memoryDisproven = hasMetadata(db, serverRecord->recordID()) &&
                              engine.deletedRecords().judge(*serverRecord) ==
                                  DeletedRecords::Verdict::copyOfDeleted;
            if (!leftToSend) forgetInFlightRecordWrite(db, refused.recordID());
            // The save queued now carries no write of the row's when the merge only took the
            // server's newer values back: the refusal answered every write the save held, and
            // any made since would be a local edit. Marked while this write holds the writer,
            // so that a write of the row after it finds the mark and takes it.
            engine.markRepair(refused.recordID(), leftToSend && repairs);
            return;
        }
        // A later send of the row, handed over since, carries what this one did: the server's
        // copy is still merged. Not when a deletion that settled took the metadata row along,
        // nor when the row was deleted and made again with its key since: the server's copy
        // of the earlier life is no news of the row there now, and it passes the deletion
        // memory as a fetched one does.
        leftToSend = false;
        if (!hasMetadata(db, serverRecord->recordID()) ||
            engine.deletedRecords().judge(*serverRecord) != DeletedRecords::Verdict::madeAnew) {
            return;
        }
        upsertFromServerRecordReportingErrors(engine, serverRecord, false, db);
    });
    // Nothing of a failed write stayed: the save goes out again as it was, the row's own.
    if (!written) engine.markRepair(refused.recordID(), false);
    // The refusal answers with what the server holds now: the life the memory took for one
    // deleted here outlived that deletion, and the row made again with its key merged into it.
    // Kept, the memory would drop every later version of that life a fetch brings, and the row
    // would stay on the values this merge left while the other devices go on.
    if (written && memoryDisproven) engine.deletedRecords().forget(serverRecord->recordID());
    return leftToSend || !written;
}

sql::QueryFragment foreignKeyResetSQL(const ForeignKey& foreignKey, const std::string& primaryKey,
                                      const SynchronizableTable& table,
                                      const std::optional<sql::QueryBinding>& defaultValue) {
    sql::QueryFragment statement("UPDATE ");
    statement.append(table.description().source())
        .append("\nSET ")
        .append(sql::quoteIdentifier(foreignKey.from));
    if (defaultValue) {
        statement.append(" = (").bind(*defaultValue).append(")");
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
            // Without the stored description the row would keep naming a deleted parent,
            // unseen: the caller reports it.
            if (!recordType) {
                throw std::runtime_error("No stored record type of \"" + table.tableName() +
                                         "\" to reset its foreign key.");
            }
            for (const TableInfo& column : recordType->tableInfo) {
                if (column.name != foreignKey.from) continue;
                return executeStatement(
                    db,
                    foreignKeyResetSQL(foreignKey, primaryKey, table,
                                       evaluatedDefault(db, column.defaultValue.value_or("NULL"))));
            }
            throw std::runtime_error("The stored record type of \"" + table.tableName() +
                                     "\" does not describe \"" + foreignKey.from + "\".");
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
