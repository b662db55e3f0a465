#pragma once

#include <memory>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/Database.h"
#include "platform/sql/QueryDecoder.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"

namespace tessmoor {

// Row decoders of the archived columns the sync engine reads as whole result sets. Each
// reads one column; an optional column that is NULL gives a null pointer, which the
// fetches keep in its place in the list.
namespace columns {

// A pending change's archive (required).
struct PendingRecordZoneChangeArchive {
    static ck::PendingRecordZoneChange decode(sql::QueryDecoder& decoder) {
        const auto bytes = sql::requireValue(decoder.decodeBytes());
        return ck::PendingRecordZoneChange::DataRepresentation::fromArchivedData(bytes).queryOutput;
    }
};

// The system fields of a record (`R` = ck::Record) or a share (`R` = ck::Share).
template <ArchivedRecordClass R>
struct SystemFieldsArchive {
    static std::shared_ptr<R> decode(sql::QueryDecoder& decoder) {
        const auto bytes = decoder.decodeBytes();
        return bytes ? decodeSystemFields<R>(*bytes) : nullptr;
    }
};

// A record with all its fields.
struct AllFieldsArchive {
    static std::shared_ptr<ck::Record> decode(sql::QueryDecoder& decoder) {
        const auto bytes = decoder.decodeBytes();
        return bytes ? decodeAllFields(*bytes) : nullptr;
    }
};

}  // namespace columns

// The queued changes of "tessmoor_icloud_pendingRecordZoneChanges"; `statement` selects
// its one BLOB column.
template <sql::Statement S>
std::vector<ck::PendingRecordZoneChange> fetchAllPendingRecordZoneChanges(db::Database& db,
                                                                          const S& statement) {
    return fetchAllValues<columns::PendingRecordZoneChangeArchive>(db, statement);
}

// One archived column of the metadata table per row, in row order; NULL gives a null entry.
template <sql::Statement S>
std::vector<std::shared_ptr<ck::Record>> fetchAllMetadataServerRecords(db::Database& db,
                                                                       const S& statement) {
    return fetchAllValues<columns::SystemFieldsArchive<ck::Record>>(db, statement);
}

template <sql::Statement S>
std::vector<std::shared_ptr<ck::Share>> fetchAllMetadataShares(db::Database& db,
                                                               const S& statement) {
    return fetchAllValues<columns::SystemFieldsArchive<ck::Share>>(db, statement);
}

template <sql::Statement S>
std::vector<std::shared_ptr<ck::Record>> fetchAllMetadataAllFieldsRecords(db::Database& db,
                                                                          const S& statement) {
    return fetchAllValues<columns::AllFieldsArchive>(db, statement);
}

}  // namespace tessmoor
