#include "tessmoor/exchange/OutgoingRecord.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <utility>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Reference.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordMerge.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/TableRows.h"
#include "tessmoor/metadata/ChangeQueue.h"

namespace tessmoor {
namespace {

// Rows of a table known only at run time, each as one binding per column read by the
// column's kind.
class TableRowCursor final
    : public TypedQueryCursor<TableRowCursor, std::vector<sql::QueryBinding>> {
public:
    TableRowCursor(db::Database& db, const sql::TableDescription& table,
                   const sql::QueryFragment& query)
        : TypedQueryCursor(db, query), table_(table) {}

    std::vector<sql::QueryBinding> decodeRow() {
        return decodeRowWith(
            [this](sql::QueryDecoder& decoder) { return decodeTableRow(decoder, table_); });
    }

private:
    const sql::TableDescription& table_;
};

// Dates each column whose row value the record holds already (the server copy's, which the
// record is built on) but that isLocalEdit still counts as an edit made here, so that the
// send carries the edit's time rather than the copy's older one:
//  - the value sent and refused with an older save of the same value: `inFlight`'s time;
//  - a value set back since the send to the one the copy holds: the server may hold the
//    sent value now, and the value set back is the later edit: the row's edit time.
void dateEditsOfServerValues(ck::Record& record, const ck::Record& inFlight,
                             const sql::TableDescription& table,
                             std::span<const sql::QueryBinding> row, std::int64_t editTime) {
    if (!isRowOfTable(table, row)) return;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& column = table.columns[i].name;
        if (table.columns[i].generated || rowValueDiffersFromRecord(row[i], column, record) ||
            !isLocalEdit(row[i], column, 0,
                         LocalEditCopies{.stored = &record, .inFlight = &inFlight}))
            continue;
        const std::int64_t time = rowValueDiffersFromRecord(row[i], column, inFlight)
                                      ? editTime
                                      : fieldModificationTime(inFlight, column);
        setFieldModificationTime(record, time, column);
        setRecordModificationTime(record, time);
    }
}

}  // namespace

bool isPrivateTable(const SyncEngine& engine, const std::string& tableName) {
    const auto& privateTables = engine.privateTables();
    return std::any_of(
        privateTables.begin(), privateTables.end(),
        [&](const SynchronizableTable& table) { return table.tableName() == tableName; });
}

sql::QueryFragment primaryKeyEqualsCondition(const sql::TableDescription& table,
                                             std::string_view primaryKey) {
    return table.columnReference(table.primaryKey.value_or(std::string()))
        .append(" = ")
        .bind(primaryKey);
}

std::optional<std::vector<sql::QueryBinding>> provideRecordFetchRow(
    db::Database& db, const SynchronizableTable& table, const SyncMetadata& metadata) {
    const auto& description = table.description();
    auto select = sql::Select(description)
                      .where(primaryKeyEqualsCondition(description, metadata.id.recordPrimaryKey))
                      .limit(1);
    return TableRowCursor(db, description, select.queryFragment()).next();
}

std::shared_ptr<ck::Record> buildRecord(SyncEngine& engine, const SyncMetadata& metadata,
                                        const ck::RecordID& recordID,
                                        std::shared_ptr<ck::Record> allFields,
                                        const SynchronizableTable& table,
                                        SyncEngineProtocol& syncEngine) {
    std::optional<std::vector<sql::QueryBinding>> row;
    try {
        row = engine.userDatabase().read(
            [&](db::Database& db) { return provideRecordFetchRow(db, table, metadata); });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
    if (!row) {
        syncEngine.state()->remove({ck::PendingRecordZoneChange::saveRecord(recordID)});
        return nullptr;
    }
    return recordOfRow(engine, metadata, recordID, std::move(allFields), table, *row);
}

std::shared_ptr<ck::Record> recordOfRow(const SyncEngine& engine, const SyncMetadata& metadata,
                                        const ck::RecordID& recordID,
                                        std::shared_ptr<ck::Record> allFields,
                                        const SynchronizableTable& table,
                                        std::span<const sql::QueryBinding> row) {
    auto record = ck::Record::make(metadata.id.recordType, recordID);
    if (allFields && metadata._hasLastKnownServerRecord && allFields->recordID() == recordID) {
        record = std::move(allFields);
    } else if (allFields) {
        // The values of a version no server holds now (its record is gone, or lives in a zone
        // the row left) go out with the times they had; its system fields would name that
        // version, and the save would be refused.
        copyRecordFields(*allFields, *record);
    }
    if (metadata.parentRecordName && !isPrivateTable(engine, metadata.id.recordType)) {
        record->setParent(ck::Reference(ck::RecordID(*metadata.parentRecordName, recordID.zoneID()),
                                        ck::ReferenceAction::none));
    } else {
        record->setParent(std::nullopt);
    }
    updateRecordFromRow(*record, table.description(), row, metadata.userModificationTime);
    if (metadata._inFlightRecord) {
        dateEditsOfServerValues(*record, *metadata._inFlightRecord, table.description(), row,
                                metadata.userModificationTime);
    }
    return record;
}

}  // namespace tessmoor
