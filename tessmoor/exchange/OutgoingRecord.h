#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/db/Database.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/metadata/SyncMetadata.h"

// The record a pending save sends: the row of its synchronized table written into the last
// known server record (or a new record) by the record coding.
namespace tessmoor {

class SyncEngine;

// Whether `tableName` is one of the engine's private tables: its records stay in the default
// zone of the private database, whatever their parent's zone.
bool isPrivateTable(const SyncEngine& engine, const std::string& tableName);

// `table`'s primary-key column = `primaryKey`, the key's text bound as a value. SQLite
// converts the text where the column's affinity asks for it (an integer key).
sql::QueryFragment primaryKeyEqualsCondition(const sql::TableDescription& table,
                                             std::string_view primaryKey);

// The row of `table` whose primary key is the metadata's recordPrimaryKey, one binding per
// column in declaration order (generated ones included) read by the column's kind, or none.
// Throws database errors and values that do not read in their column's kind.
std::optional<std::vector<sql::QueryBinding>> provideRecordFetchRow(
    db::Database& db, const SynchronizableTable& table, const SyncMetadata& metadata);

// The record to send for the pending save of `recordID`, whose metadata row is `metadata`
// and whose table is `table`:
//  1. the row is read from the user database; a failed read is reported ("Tessmoor CloudKit
//     Failure") and counts as no row;
//  2. with no row the save is withdrawn from `syncEngine`'s state and there is no record;
//  3. the record is `allFields` (the stored copy of the last known server record) or a new
//     record of the table's type named `recordID`;
//  4. its parent is the metadata's parent record, in the zone of `recordID`, with the action
//     none, unless the row's own table is one of the engine's private tables or the row has
//     no parent; then it has none, whatever the copy carried;
//  5. the row is written into it at the metadata's modification time (updateRecordFromRow);
//     a column whose value the copy and the metadata's in-flight record both hold, the
//     in-flight record dating it later, keeps the in-flight record's time: an edit sent and
//     refused with an older save of the same value still goes out as the later edit.
// The caller lets the metadata adopt the record (adoptNewerServerRecord or, for a whole batch
// in one write, adoptNewerServerRecords). Never throws.
// Steps 3 to 5 of buildRecord for the row `row` read already.
std::shared_ptr<ck::Record> recordOfRow(const SyncEngine& engine, const SyncMetadata& metadata,
                                        const ck::RecordID& recordID,
                                        std::shared_ptr<ck::Record> allFields,
                                        const SynchronizableTable& table,
                                        std::span<const sql::QueryBinding> row);

std::shared_ptr<ck::Record> buildRecord(SyncEngine& engine, const SyncMetadata& metadata,
                                        const ck::RecordID& recordID,
                                        std::shared_ptr<ck::Record> allFields,
                                        const SynchronizableTable& table,
                                        SyncEngineProtocol& syncEngine);

}  // namespace tessmoor
