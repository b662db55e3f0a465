#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/metadata/TemporaryTrigger.h"
#include "tessmoor/schema/ForeignKey.h"

// The capture: temporary triggers on every synchronized table and on the metadata table of
// the user database's writer connection, which turn each local change into metadata and
// queue its cloud save or deletion. The programs and how they play together are described
// above their builders in Triggers.cpp.
//
// An INSERT OR REPLACE that hits an existing key is not captured: SQLite deletes the old row
// without firing DELETE triggers (recursive triggers are off) and the INSERT finds the
// metadata row already there. Write such changes as an UPSERT (INSERT ... ON CONFLICT DO
// UPDATE), which is captured as the update it is.
namespace tessmoor {

// The message of the abort of a write under a root shared with us read-only.
inline constexpr std::string_view kWritePermissionErrorMessage =
    "co.fennowick.Tessmoor.CloudKit.write-permission-error";
// The message of the abort of a write whose record name the cloud would refuse: an empty key, a
// leading
// "_", more than 255 bytes, or a byte outside ASCII.
inline constexpr std::string_view kInvalidRecordNameErrorMessage =
    "co.fennowick.Tessmoor.CloudKit.invalid-record-name-error";

// The condition, in the capture's SQL forms, that the text `recordName`, made of the key text
// `recordPrimaryKey`, is a record name the cloud takes: the one the metadata triggers check
// before they queue anything.
std::string validRecordNameCondition(std::string_view recordName,
                                     std::string_view recordPrimaryKey);

// A synchronized table as the capture sees it.
struct CapturedTable {
    // The table's SQL name.
    std::string name;
    // Its primary-key column.
    std::string primaryKey;
    // The table's foreign key when it has exactly one: its rows are children of rows of
    // `table`, referenced by the column `from`. Of the key only those two fields are read.
    std::optional<ForeignKey> parentForeignKey;
};

// The names of the five triggers of a table, in creation order.
std::vector<std::string> tableTriggerNames(std::string_view tableName);

// The five triggers of `table`, in creation order: insert, update, delete from the user,
// delete from the sync engine, primary-key change. Rows whose table is one of
// `privateTableNames` always go to `defaultZone`; other roots go to the zone of a merge in
// progress, else to `defaultZone`; other children follow their parent. Pure: reads no
// database and never fails.
std::vector<TemporaryTrigger> buildTableTriggers(const CapturedTable& table,
                                                 const ck::RecordZoneID& defaultZone,
                                                 std::span<const std::string> privateTableNames);

// The same triggers one by one.
TemporaryTrigger insertTrigger(const CapturedTable& table, const ck::RecordZoneID& defaultZone,
                               std::span<const std::string> privateTableNames);
TemporaryTrigger updateTrigger(const CapturedTable& table, const ck::RecordZoneID& defaultZone,
                               std::span<const std::string> privateTableNames);
TemporaryTrigger deleteFromUserTrigger(const CapturedTable& table,
                                       const ck::RecordZoneID& defaultZone,
                                       std::span<const std::string> privateTableNames);
TemporaryTrigger deleteFromSyncEngineTrigger(const CapturedTable& table,
                                             const ck::RecordZoneID& defaultZone,
                                             std::span<const std::string> privateTableNames);
TemporaryTrigger primaryKeyChangeTrigger(const CapturedTable& table,
                                         const ck::RecordZoneID& defaultZone,
                                         std::span<const std::string> privateTableNames);

// The four triggers of the metadata table, in creation order: insert, zone update, update,
// soft delete. Their texts are constant.
std::vector<TemporaryTrigger> metadataTriggers();

}  // namespace tessmoor
