/*
 * Maps a parked zone change to its one-column table for the generic SQL record layer. Decoding
 * goes through the column archive helper and binding through the change's data representation, and
 * the static_assert checks the type against sql::TableRecord.
 */
#include "tessmoor/metadata/PendingRecordZoneChange.h"

#include <string>

#include "platform/sql/TableRecord.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace tessmoor {

const sql::TableDescription& PendingRecordZoneChange::tableDescription() {
    // A function-local static, built once and returned by reference, so every caller shares one
    // description.
    static const sql::TableDescription table{
        .name = std::string(kPendingRecordZoneChangesTableName),
        .columns = {{.name = "pendingRecordZoneChange", .kind = sql::ColumnKind::bytes}},
    };
    return table;
}

PendingRecordZoneChange PendingRecordZoneChange::decode(sql::QueryDecoder& decoder) {
    return {columns::PendingRecordZoneChangeArchive::decode(decoder)};
}

std::vector<sql::QueryBinding> PendingRecordZoneChange::bindings() const {
    return {
        ck::PendingRecordZoneChange::DataRepresentation{pendingRecordZoneChange}.archivedData()};
}

static_assert(sql::TableRecord<PendingRecordZoneChange>);

}  // namespace tessmoor
