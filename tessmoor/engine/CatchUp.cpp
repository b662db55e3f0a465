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
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordMerge.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/metadata/Triggers.h"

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

// The server copies of the rows of `recordType`, leaving out rows deleted here whose
// deletion has not gone out yet: their copy waits only for that deletion.
std::vector<std::shared_ptr<ck::Record>> storedAllFieldsRecords(db::DatabaseWriter& metadatabase,
                                                                const std::string& recordType) {
    static const std::string select =
        "SELECT \"_lastKnownServerRecordAllFields\" FROM " +
        sql::quoteIdentifier(kMetadataTableName) +
        " WHERE \"recordType\" = ? AND NOT \"_isDeleted\" ORDER BY rowid";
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

// Keys bound per statement of a key list: well under SQLite's smallest variable limit.
constexpr std::size_t kKeysPerStatement = 500;

std::string metadataColumn(std::string_view column) {
    return sql::quoteIdentifier(kMetadataTableName) + "." + sql::quoteIdentifier(column);
}

std::string tableKey(const SynchronizableTable& table) {
    return sql::quoteIdentifier(table.tableName()) + "." +
           sql::quoteIdentifier(table.primaryKeyColumn().name);
}

// The metadata row is the one of the table's row in scope: its key and type match.
sql::QueryFragment metadataOfRow(const SynchronizableTable& table) {
    return sql::QueryFragment(metadataColumn("recordPrimaryKey") + " = " + tableKey(table) +
                              " AND " + metadataColumn("recordType") + " = ")
        .bind(table.tableName());
}

// The table's row of the metadata row in scope exists.
std::string rowOfMetadataExists(const SynchronizableTable& table) {
    return "EXISTS (SELECT 1 FROM " + sql::quoteIdentifier(table.tableName()) + " WHERE " +
           tableKey(table) + " = " + metadataColumn("recordPrimaryKey") + ")";
}

// "(?, ?, …)" of the keys.
sql::QueryFragment keyList(std::span<const std::string> keys) {
    sql::QueryFragment list("(");
    for (std::size_t i = 0; i < keys.size(); ++i) list.append(i == 0 ? "" : ", ").bind(keys[i]);
    return list.append(")");
}

template <class Body>
void forEachKeyChunk(std::span<const std::string> keys, Body&& body) {
    for (std::size_t start = 0; start < keys.size(); start += kKeysPerStatement) {
        body(keys.subspan(start, std::min(kKeysPerStatement, keys.size() - start)));
    }
}

// The key of the table's row in scope makes a record name the cloud takes; the capture
// refuses every other row, and one refused row would roll back a whole touch.
std::string rowIsNameable(const SynchronizableTable& table) {
    const std::string key = "CAST(" + tableKey(table) + " AS TEXT)";
    return validRecordNameCondition(key + " || ':' || " + sql::quoteLiteral(table.tableName()),
                                    key);
}

// How many keys of a table's rows that cannot be synchronized a report names.
constexpr std::size_t kUnnameableKeysReported = 3;

// Per table, a report of the rows whose key cannot be part of a record name: they stay local.
// Read on the writer, whose connection has the functions the condition calls.
std::vector<std::string> unnameableRowReports(db::Database& db, const CatchUp& catchUp) {
    std::vector<std::string> messages;
    for (const auto& table : catchUp.tables) {
        const auto keys = fetchAllOptionalTexts(
            db, sql::QueryFragment("SELECT CAST(" + tableKey(table) + " AS TEXT) FROM " +
                                   sql::quoteIdentifier(table.tableName()) + " WHERE NOT (" +
                                   rowIsNameable(table) + ") ORDER BY rowid"));
        if (keys.empty()) continue;
        std::string message = "Rows not synchronized: table " +
                              sql::quoteIdentifier(table.tableName()) + " has " +
                              std::to_string(keys.size()) +
                              " rows whose primary key cannot be part of a record name "
                              "(empty, a leading \"_\", more than 255 bytes, or not ASCII); first "
                              "keys:";
        for (std::size_t i = 0; i < keys.size() && i < kUnnameableKeysReported; ++i) {
            message += (i == 0 ? " " : ", ") + sql::quoteLiteral(keys[i].value_or("NULL"));
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

// UPDATE of the table's rows whose key is among `keys`; the key is assigned to itself.
sql::QueryFragment touchRowsStatement(const SynchronizableTable& table,
                                      std::span<const std::string> keys) {
    return touchAllRowsStatement(table)
        .append(" WHERE " + tableKey(table) + " IN ")
        .append(keyList(keys));
}

// UPDATE of the table's metadata rows whose key is among `keys`, assigning `assignment`.
sql::QueryFragment updateMetadataStatement(const SynchronizableTable& table,
                                           const std::string& assignment,
                                           std::span<const std::string> keys) {
    return sql::QueryFragment("UPDATE " + sql::quoteIdentifier(kMetadataTableName) + " SET " +
                              assignment + " WHERE " + metadataColumn("recordType") + " = ")
        .bind(table.tableName())
        .append(" AND " + metadataColumn("recordPrimaryKey") + " IN ")
        .append(keyList(keys));
}

const std::string& requeueAssignment() {
    static const std::string assignment =
        sql::quoteIdentifier("recordPrimaryKey") + " = " + metadataColumn("recordPrimaryKey");
    return assignment;
}

// A row of a table with live metadata that holds an all-fields copy: the metadata's key text,
// whether the copy is the server's record of the row's zone (a move, or a save the server
// answered with "unknown item", keeps the values of a record the row no longer has there), the
// all-fields copy and the in-flight copy (each none when its column is NULL) and the row, one
// binding per column.
struct RowWithServerCopy {
    std::string key;
    std::int64_t userModificationTime = 0;
    bool hasServerCopy = false;
    std::optional<sql::Bytes> allFields;
    std::optional<sql::Bytes> inFlightFields;
    std::vector<sql::QueryBinding> row;
};

class RowWithServerCopyCursor final
    : public TypedQueryCursor<RowWithServerCopyCursor, RowWithServerCopy> {
public:
    RowWithServerCopyCursor(db::Database& db, const sql::TableDescription& table,
                            const sql::QueryFragment& query)
        : TypedQueryCursor(db, query), table_(table) {}

    RowWithServerCopy decodeRow() {
        return decodeRowWith([this](sql::QueryDecoder& decoder) {
            RowWithServerCopy element;
            element.key = decoder.decodeText().value_or(std::string());
            element.userModificationTime = decoder.decodeInt64().value_or(0);
            element.hasServerCopy = decoder.decodeInt64().value_or(0) != 0;
            element.allFields = decoder.decodeBytes();
            element.inFlightFields = decoder.decodeBytes();
            element.row.reserve(table_.columns.size());
            for (const auto& column : table_.columns)
                element.row.push_back(sql::decodeColumnValue(decoder, column.kind));
            return element;
        });
    }

private:
    const sql::TableDescription& table_;
};

// Every row of `table` whose metadata is live and holds an all-fields copy.
sql::QueryFragment rowsWithServerCopyQuery(const SynchronizableTable& table) {
    std::string columns;
    for (const auto& column : table.description().columns) {
        columns += ", " + sql::quoteIdentifier(table.tableName()) + "." +
                   sql::quoteIdentifier(column.name);
    }
    return sql::QueryFragment("SELECT " + metadataColumn("recordPrimaryKey") + ", " +
                              metadataColumn("userModificationTime") + ", " +
                              metadataColumn("hasLastKnownServerRecord") + ", " +
                              metadataColumn("_lastKnownServerRecordAllFields") + ", " +
                              metadataColumn(kInFlightRecordColumn) + columns + " FROM " +
                              sql::quoteIdentifier(table.tableName()) + " JOIN " +
                              sql::quoteIdentifier(kMetadataTableName) + " ON ")
        .append(metadataOfRow(table))
        .append(" WHERE NOT " + metadataColumn("_isDeleted") + " AND " +
                metadataColumn("_lastKnownServerRecordAllFields") + " IS NOT NULL");
}

// What the row holds that its server copy lacks.
enum class LocalChange {
    none,
    // Made with the capture, which dated it: the metadata's time is later than the copy's
    // time of every column that differs.
    dated,
    // Made without the capture: a column differs that the copy dates no earlier than the
    // metadata, so the metadata's time says nothing of when the change was made.
    undated,
};

// Compares the row with its server copy. A column the copy keeps a time for, and that
// `uncompared` does not name, differs when it holds another value. The other columns cannot
// be compared (added since the record was sent, or still to be back-filled): the row was
// changed here when its metadata's time is later than the copy's record time, whichever
// column the change touched. A record still waiting for its result (`inFlight`) carries the
// row's edits with the metadata's time: a column that differs from it where it dates the
// column no earlier than the metadata changed since the hand-over without the capture, unless
// the row holds the value the server answered with since (the stored copy dates it later).
// Kept at the metadata's time, such a change would reach the server with the time of the
// value it replaced, and devices holding either could never tell which is newer.
LocalChange localChangeSinceCopy(const sql::TableDescription& table,
                                 const RowWithServerCopy& element, const ck::Record& copy,
                                 const ck::Record* inFlight,
                                 const std::vector<std::string>& uncompared) {
    bool someUncompared = false;
    bool differs = false;
    // The capture dates every column it changes at the metadata's time: a copy that dates a
    // column at that time holds the capture's last write, answered, so a column that differs
    // from it changed since without the capture.
    bool holdsLastCapturedWrite = false;
    for (std::size_t i = 0; i < table.columns.size() && i < element.row.size(); ++i) {
        const auto& column = table.columns[i];
        if (column.generated) continue;
        if (!hasFieldModificationTime(copy, column.name) ||
            std::find(uncompared.begin(), uncompared.end(), column.name) != uncompared.end()) {
            someUncompared = true;
            continue;
        }
        const bool differsFromCopy = rowValueDiffersFromRecord(element.row[i], column.name, copy);
        if (fieldModificationTime(copy, column.name) == element.userModificationTime)
            holdsLastCapturedWrite = true;
        if (inFlight && hasFieldModificationTime(*inFlight, column.name)) {
            const std::int64_t sentTime = fieldModificationTime(*inFlight, column.name);
            const bool answeredSince =
                !differsFromCopy && fieldModificationTime(copy, column.name) > sentTime;
            if (!answeredSince && sentTime >= element.userModificationTime &&
                rowValueDiffersFromRecord(element.row[i], column.name, *inFlight))
                return LocalChange::undated;
        }
        if (!differsFromCopy) continue;
        if (fieldModificationTime(copy, column.name) >= element.userModificationTime)
            return LocalChange::undated;
        differs = true;
    }
    if (differs) return holdsLastCapturedWrite ? LocalChange::undated : LocalChange::dated;
    return someUncompared && element.userModificationTime > recordModificationTime(copy)
               ? LocalChange::dated
               : LocalChange::none;
}

// Whether the server copy, which the row holds, dates every column that `sent` carries later
// than `sent` does, or holds that very write, the value at the time `sent` gives it (a column
// the send carried unchanged, that later writes elsewhere kept): writes made after the send
// replaced each of its values here, so whether the send reached the server or not, sending the
// row again would bring the server nothing. Sent again, it would only make the record anew
// where another device has deleted it since. The primary key is left out: the record's name
// fixes it, so no write ever replaces it.
bool copyOverridesSent(const sql::TableDescription& table, const ck::Record& copy,
                       const ck::Record& sent, const std::vector<sql::QueryBinding>& row) {
    if (sent.recordID() != copy.recordID()) return false;
    bool datesAny = false;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& column = table.columns[i];
        if (column.generated || column.name == table.primaryKey ||
            !hasFieldModificationTime(sent, column.name))
            continue;
        if (!hasFieldModificationTime(copy, column.name)) return false;
        const std::int64_t copyTime = fieldModificationTime(copy, column.name);
        const std::int64_t sentTime = fieldModificationTime(sent, column.name);
        if (copyTime == sentTime && i < row.size() &&
            !rowValueDiffersFromRecord(row[i], column.name, copy) &&
            !rowValueDiffersFromRecord(row[i], column.name, sent))
            continue;
        if (copyTime <= sentTime) return false;
        datesAny = true;
    }
    return datesAny;
}

// The keys of the rows of `table` that differ from their server copy, by whether the capture
// dated the change, and of those to queue again although they equal it.
struct ServerCopyComparison {
    // Touched: the change is dated now, the earliest time known to follow it.
    std::vector<std::string> undatedChanges;
    // Queued again: the change keeps its time, so that an edit made elsewhere after it still
    // wins.
    std::vector<std::string> datedChanges;
    // The server never dated the copy, a record handed to an engine since the last confirmed
    // save still waits for its result (one whose every value the copy overrides does not), or
    // the copy is no record the server keeps for the row's zone.
    std::vector<std::string> unconfirmed;
};

// The next rows of `table` in key order (keys after `after`, or from the first), at most
// `limit`, compared with their server copies. The key of the last row read is `last`, none
// once no row is left.
ServerCopyComparison compareRowsWithServerCopies(db::Database& db, const SynchronizableTable& table,
                                                 const std::vector<std::string>& uncompared,
                                                 const std::optional<std::string>& after,
                                                 std::size_t limit,
                                                 std::optional<std::string>& last) {
    ServerCopyComparison comparison;
    const auto& description = table.description();
    auto query = rowsWithServerCopyQuery(table);
    if (after) query.append(" AND " + metadataColumn("recordPrimaryKey") + " > ").bind(*after);
    query.append(" ORDER BY " + metadataColumn("recordPrimaryKey") + " LIMIT ")
        .bind(static_cast<std::int64_t>(limit));
    last.reset();
    RowWithServerCopyCursor(db, description, query).forEach([&](RowWithServerCopy element) {
        last = element.key;
        const auto decode = [](const std::optional<sql::Bytes>& bytes) {
            std::shared_ptr<ck::Record> record;
            if (!bytes) return record;
            try {
                record = AllFieldsRepresentation::fromArchivedData(*bytes).queryOutput;
            } catch (...) {
                foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
            }
            return record;
        };
        const auto copy = decode(element.allFields);
        const auto inFlight = decode(element.inFlightFields);
        // Without a readable copy nothing says the row is what the server has.
        const auto change =
            copy ? localChangeSinceCopy(description, element, *copy, inFlight.get(), uncompared)
                 : LocalChange::undated;
        if (change == LocalChange::undated) {
            comparison.undatedChanges.push_back(std::move(element.key));
        } else if (change == LocalChange::dated) {
            comparison.datedChanges.push_back(std::move(element.key));
        } else if (!element.hasServerCopy || !copy->modificationDate() ||
                   (element.inFlightFields &&
                    !(inFlight && copyOverridesSent(description, *copy, *inFlight, element.row)))) {
            comparison.unconfirmed.push_back(std::move(element.key));
        }
    });
    return comparison;
}

// UPDATE "<table>" SET "<key>" = "<key>" of the rows without live metadata.
sql::QueryFragment touchRowsWithoutLiveMetadataStatement(const SynchronizableTable& table) {
    return touchAllRowsStatement(table)
        .append(" WHERE NOT EXISTS (SELECT 1 FROM " + sql::quoteIdentifier(kMetadataTableName) +
                " WHERE ")
        .append(metadataOfRow(table))
        .append(" AND NOT " + metadataColumn("_isDeleted") + ") AND " + rowIsNameable(table));
}

// Marks deleted the live metadata of the table whose row is gone, unless its record is
// unsynced.
sql::QueryFragment markRowlessMetadataDeletedStatement(const SynchronizableTable& table) {
    const auto unsynced = sql::quoteIdentifier(kUnsyncedRecordIDsTableName);
    const auto unsyncedColumn = [&](std::string_view column) {
        return unsynced + "." + sql::quoteIdentifier(column);
    };
    return sql::QueryFragment("UPDATE " + sql::quoteIdentifier(kMetadataTableName) + " SET " +
                              sql::quoteIdentifier("_isDeleted") + " = 1 WHERE " +
                              metadataColumn("recordType") + " = ")
        .bind(table.tableName())
        .append(" AND NOT " + metadataColumn("_isDeleted") + " AND NOT " +
                rowOfMetadataExists(table) + " AND NOT EXISTS (SELECT 1 FROM " + unsynced +
                " WHERE " + unsyncedColumn("recordName") + " = " + metadataColumn("recordName") +
                " AND " + unsyncedColumn("zoneName") + " = " + metadataColumn("zoneName") +
                " AND " + unsyncedColumn("ownerName") + " = " + metadataColumn("ownerName") + ")");
}

// Rows compared with their server copies per write: the comparison decodes every copy, and
// an application write waits for the write it runs in.
constexpr std::size_t kComparedRowsPerWrite = 250;

// Requeues what one table lost, in the order requeueLostChanges describes, in short writes
// of the user database; each ends by handing what it parked to the running pair.
void requeueLostChangesOfTable(UserDatabase& userDatabase, ChangeQueueTarget* target,
                               const SynchronizableTable& table,
                               const std::vector<std::string>& uncompared) {
    const std::string metadataTable = sql::quoteIdentifier(kMetadataTableName);
    const auto write = [&](auto&& body) {
        userDatabase.write([&](db::Database& db) {
            body(db);
            // Last: what the states are given stays given even if the write rolled back after.
            if (target) handOverParkedChanges(db, *target);
        });
    };
    // Metadata without a row whose record never reached the server: no server has it, so
    // there is nothing to delete, only the metadata to forget.
    write([&](db::Database& db) {
        executeStatement(db, sql::QueryFragment("DELETE FROM " + metadataTable + " WHERE " +
                                                metadataColumn("recordType") + " = ")
                                 .bind(table.tableName())
                                 .append(" AND NOT ")
                                 .append(SyncMetadata::TableColumns::reachedServer())
                                 .append(" AND NOT " + rowOfMetadataExists(table)));
    });
    write([&](db::Database& db) {
        SynchronizingChangesBinding capturedAsLocalEdits(false);
        executeStatement(db, touchRowsWithoutLiveMetadataStatement(table));
    });
    // Each row is compared in the write that touches it, so a row the application changes
    // meanwhile is compared as it is then; one changed after its write is captured as any
    // edit is.
    std::optional<std::string> after;
    do {
        write([&](db::Database& db) {
            std::optional<std::string> last;
            const auto comparison = compareRowsWithServerCopies(db, table, uncompared, after,
                                                                kComparedRowsPerWrite, last);
            after = std::move(last);
            SynchronizingChangesBinding capturedAsLocalEdits(false);
            forEachKeyChunk(comparison.undatedChanges, [&](std::span<const std::string> keys) {
                executeStatement(db, touchRowsStatement(table, keys));
            });
            for (const auto* requeued : {&comparison.datedChanges, &comparison.unconfirmed}) {
                forEachKeyChunk(*requeued, [&](std::span<const std::string> keys) {
                    executeStatement(db, updateMetadataStatement(table, requeueAssignment(), keys));
                });
            }
        });
    } while (after);
    write([&](db::Database& db) {
        SynchronizingChangesBinding capturedAsLocalEdits(false);
        executeStatement(
            db, sql::QueryFragment("UPDATE " + metadataTable + " SET " + requeueAssignment() +
                                   " WHERE " + metadataColumn("recordType") + " = ")
                    .bind(table.tableName())
                    .append(" AND NOT " + metadataColumn("_isDeleted") + " AND " +
                            metadataColumn("_lastKnownServerRecordAllFields") + " IS NULL AND " +
                            rowOfMetadataExists(table)));
    });
    write([&](db::Database& db) {
        // Read before the rowless metadata is marked deleted below, so that only what was
        // deleted before this start is queued by flipping the mark.
        std::vector<std::string> deletedKeys;
        for (auto& key : fetchAllOptionalTexts(
                 db, sql::QueryFragment("SELECT " + metadataColumn("recordPrimaryKey") + " FROM " +
                                        metadataTable + " WHERE " + metadataColumn("recordType") +
                                        " = ")
                         .bind(table.tableName())
                         .append(" AND " + metadataColumn("_isDeleted") + " AND NOT " +
                                 rowOfMetadataExists(table)))) {
            if (key) deletedKeys.push_back(std::move(*key));
        }
        // The mark goes back to live as the engine's own write, which queues nothing, so that
        // setting it again is the change that queues the deletion.
        forEachKeyChunk(deletedKeys, [&](std::span<const std::string> keys) {
            executeStatement(db, updateMetadataStatement(
                                     table, sql::quoteIdentifier("_isDeleted") + " = 0", keys));
        });
        SynchronizingChangesBinding capturedAsLocalEdits(false);
        forEachKeyChunk(deletedKeys, [&](std::span<const std::string> keys) {
            executeStatement(db, updateMetadataStatement(
                                     table, sql::quoteIdentifier("_isDeleted") + " = 1", keys));
        });
    });
    write([&](db::Database& db) {
        SynchronizingChangesBinding capturedAsLocalEdits(false);
        executeStatement(db, markRowlessMetadataDeletedStatement(table));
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
    // A back-fill that fails fails again at every start: the crash-safety step runs all the
    // same, leaving out of its comparison the columns the back-fill was to fill.
    ColumnsByTableName notBackfilled;
    try {
        backfillChangedTables(catchUp, stored, currentByName);
    } catch (...) {
        if (foundation::isCancellation(std::current_exception())) throw;
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        notBackfilled = backfilledColumns(catchUp, stored, currentByName);
    }
    continueUnlessStopped();
    requeueLostChanges(catchUp, notBackfilled);
    continueUnlessStopped();
    // Kept as they were, so that the back-fill is tried again at the next start.
    if (!notBackfilled.empty()) return;
    auto userDatabase = catchUp.userDatabase;
    storeRecordTypes(userDatabase, current);
}

void handOverPendingChanges(const CatchUp& catchUp, const RecordTypesByName& stored,
                            const RecordTypesByName& current) {
    auto userDatabase = catchUp.userDatabase;
    std::vector<std::string> unnameable;
    userDatabase.write([&](db::Database& db) {
        unnameable = unnameableRowReports(db, catchUp);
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
    for (const auto& message : unnameable) foundation::reportIssue(message);
}

sql::QueryFragment touchAllRowsStatement(const SynchronizableTable& table) {
    const auto key = sql::quoteIdentifier(table.primaryKeyColumn().name);
    return sql::QueryFragment("UPDATE " + sql::quoteIdentifier(table.tableName()) + " SET " + key +
                              " = " + key);
}

void touchAllRows(db::Database& db, const SynchronizableTable& table) {
    executeStatement(db, touchAllRowsStatement(table).append(" WHERE " + rowIsNameable(table)));
}

namespace {

// Runs `body` on every table whose current record type has no stored one or another schema
// text, with that current record type, in the catch-up's order.
template <class Body>
void forEachChangedTable(const CatchUp& catchUp, const RecordTypesByName& stored,
                         const RecordTypesByName& current, Body&& body) {
    for (const auto& table : catchUp.tables) {
        const auto now = current.find(table.tableName());
        if (now == current.end()) continue;
        const auto before = stored.find(table.tableName());
        if (before != stored.end() && before->second.schema == now->second.schema) continue;
        body(table, now->second);
    }
}

}  // namespace

void backfillChangedTables(const CatchUp& catchUp, const RecordTypesByName& stored,
                           const RecordTypesByName& current) {
    forEachChangedTable(catchUp, stored, current,
                        [&](const SynchronizableTable& table, const RecordType& now) {
                            backfillNewColumns(catchUp, table, stored, now);
                        });
}

ColumnsByTableName backfilledColumns(const CatchUp& catchUp, const RecordTypesByName& stored,
                                     const RecordTypesByName& current) {
    ColumnsByTableName columns;
    forEachChangedTable(
        catchUp, stored, current, [&](const SynchronizableTable& table, const RecordType& now) {
            const auto before = stored.find(table.tableName());
            columns[table.tableName()] = newColumns(
                table.description(), before == stored.end() ? nullptr : &before->second, now);
        });
    return columns;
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
        const auto hadColumn =
            stored && std::any_of(stored->tableInfo.begin(), stored->tableInfo.end(), isColumn);
        if (!hadColumn) names.push_back(column.name);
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

void requeueLostChanges(const CatchUp& catchUp, const ColumnsByTableName& notBackfilled) {
    static const std::vector<std::string> none;
    auto userDatabase = catchUp.userDatabase;
    for (const auto& table : catchUp.tables) {
        const auto columns = notBackfilled.find(table.tableName());
        requeueLostChangesOfTable(userDatabase, catchUp.target, table,
                                  columns == notBackfilled.end() ? none : columns->second);
    }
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
