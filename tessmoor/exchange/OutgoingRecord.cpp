#include "tessmoor/exchange/OutgoingRecord.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Reference.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/engine/RecordCoding.h"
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

bool isPrivateTable(const SyncEngine& engine, const std::string& tableName) {
    const auto& privateTables = engine.privateTables();
    return std::any_of(
        privateTables.begin(), privateTables.end(),
        [&](const SynchronizableTable& table) { return table.tableName() == tableName; });
}

}  // namespace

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

    auto record =
        allFields ? std::move(allFields) : ck::Record::make(metadata.id.recordType, recordID);
    if (metadata.parentRecordName && !isPrivateTable(engine, metadata.id.recordType)) {
        record->setParent(ck::Reference(ck::RecordID(*metadata.parentRecordName, recordID.zoneID()),
                                        ck::ReferenceAction::none));
    } else {
        record->setParent(std::nullopt);
    }
    updateRecordFromRow(*record, table.description(), *row, metadata.userModificationTime);
    return record;
}

}  // namespace tessmoor
