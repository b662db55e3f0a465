/*
 * Converts record IDs to and from rows of the unsynced record IDs table, and builds the statements
 * that find, list, insert and delete those rows. The table description, built once, is the shared
 * anchor: decode reads the columns in its order, bindings gives values in that same order, and the
 * filters compare against its three columns.
 */
#include "tessmoor/metadata/UnsyncedRecordID.h"

#include <utility>

#include "platform/sql/TableRecord.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/RecordIDFilters.h"

namespace tessmoor {

UnsyncedRecordID::UnsyncedRecordID(std::string recordName, std::string zoneName,
                                   std::string ownerName)
    : recordName(std::move(recordName)),
      zoneName(std::move(zoneName)),
      ownerName(std::move(ownerName)) {}

// Splits the ID into record name, zone name and owner name, the column order that bindings and
// decode also use.
UnsyncedRecordID::UnsyncedRecordID(const ck::RecordID& recordID)
    : UnsyncedRecordID(recordID.recordName(), recordID.zoneID().zoneName(),
                       recordID.zoneID().ownerName()) {}

ck::RecordID UnsyncedRecordID::recordID() const {
    return ck::RecordID(recordName, ck::RecordZoneID(zoneName, ownerName));
}

const sql::TableDescription& UnsyncedRecordID::tableDescription() {
    using sql::ColumnKind;
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const sql::TableDescription table{
        .name = std::string(kUnsyncedRecordIDsTableName),
        .columns = {{.name = "recordName", .kind = ColumnKind::text},
                    {.name = "zoneName", .kind = ColumnKind::text},
                    {.name = "ownerName", .kind = ColumnKind::text}},
    };
    return table;
}

UnsyncedRecordID UnsyncedRecordID::decode(sql::QueryDecoder& decoder) {
    auto recordName = decoder.decodeText();
    auto zoneName = decoder.decodeText();
    auto ownerName = decoder.decodeText();
    // All three columns are read before the check, which then throws for the first NULL one.
    sql::requireColumns(tableDescription(), recordName, zoneName, ownerName);
    return {std::move(*recordName), std::move(*zoneName), std::move(*ownerName)};
}

std::vector<sql::QueryBinding> UnsyncedRecordID::bindings() const {
    return {recordName, zoneName, ownerName};
}

sql::QueryFragment UnsyncedRecordID::find(const ck::RecordID& recordID) {
    return recordIDEquals(tableDescription(), recordID);
}

sql::QueryFragment UnsyncedRecordID::findAll(std::span<const ck::RecordID> recordIDs) {
    return recordIDIn(tableDescription(), recordIDs);
}

sql::Select UnsyncedRecordID::selectAll() {
    return sql::Select(tableDescription());
}

sql::Insert UnsyncedRecordID::insert(const ck::RecordID& recordID) {
    sql::Insert insert(tableDescription());
    insert.record(UnsyncedRecordID(recordID)).onConflictDoNothing();
    return insert;
}

sql::Delete UnsyncedRecordID::deleteRecordID(const ck::RecordID& recordID) {
    return sql::Delete(tableDescription()).where(find(recordID));
}

sql::Delete UnsyncedRecordID::deleteRecordIDs(std::span<const ck::RecordID> recordIDs) {
    return sql::Delete(tableDescription()).where(findAll(recordIDs));
}

// Checks at compile time that the type meets sql::TableRecord, which fetchAllTableRows relies on
// to decode rows.
static_assert(sql::TableRecord<UnsyncedRecordID>);

}  // namespace tessmoor
