#include "tessmoor/metadata/Triggers.h"

#include <algorithm>

#include "platform/sql/Quoting.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/TemporaryTriggerBuildScope.h"
#include "tessmoor/metadata/TriggerRowSources.h"
#include "tessmoor/metadata/TriggerSQL.h"

// The trigger programs.
//
// Five triggers per synchronized table keep the metadata table in step with the table:
//
//   1 AFTER INSERT        check the write permission; insert the row's metadata
//   2 AFTER UPDATE        check; insert the metadata if missing; restamp it, refresh zone,
//                         owner and parent
//   3 AFTER DELETE        (user)   check; mark the metadata deleted
//   4 AFTER DELETE        (engine) remove the metadata
//   5 AFTER UPDATE OF key (key changed) check; mark the old key's metadata deleted
//
// A row's zone is the zone of a merge in progress ("tessmoor_icloud_currentZoneName"), else
// its parent's zone read from the parent's metadata, else the default zone; a private table's
// rows always take the default zone. The permission check climbs from the parent's metadata to
// the root ("rootShares") and aborts a user's write when the root's share does not let the
// current user write. Both read per-thread values through SQL functions, so one trigger
// serves the user's writes and the engine's.
//
// Inserting metadata for a key whose metadata is marked deleted (a row deleted and written
// again, or a key changed away and back, before the deletion was sent) revives it: clears
// the mark, restamps it and takes the row's zone, owner and parent as an update does, which
// the metadata update triggers below turn into a save that withdraws the pending deletion
// (and, when the zone changed, a deletion of the record in the old zone). Without that the row
// would keep its mark, its record would be deleted on the server, and the row would never be sent
// again. The engine's own writes never revive: they manage the metadata themselves.
//
// Four triggers on the metadata table turn its changes into cloud work:
//
//   1 AFTER INSERT (user)           check the record name; queue a save
//   2 AFTER UPDATE OF zone, owner   move the record's whole subtree to the new zone,
//                                   forgetting server copies that belonged to the old one
//                                   but marking the records that reached the server
//   3 AFTER UPDATE (user, live row) check the record name; queue a save, and when the zone
//                                   changed, deletions of the subtree in the old zone first
//   4 AFTER UPDATE OF _isDeleted    (user, 0 to 1) queue the deletion, in the zone of the
//                                   record's server copy, else of its root's, else of the
//                                   row when it reached the server there
//
// Trigger 2 is not gated by the synchronizing flag: the engine's zone changes move subtrees
// too. Recursive triggers stay off, so the subtree move does not fire trigger 2 again.
//
// Every text is one line, in the forms of TriggerSQL.h. Values inside trigger programs are
// inlined, never bound: only the developer's table, column and zone names enter, quoted.
namespace tessmoor {
namespace {

using sql::quoteIdentifier;
using sql::quoteLiteral;
using triggersql::binary;
using triggersql::call;
using triggersql::column;
using triggersql::metadataColumn;
using triggersql::metadataKeyEquals;
using triggersql::negated;
using triggersql::where;

constexpr std::string_view kTriggerPrefix = "tessmoor_icloud_after_";
constexpr std::string_view kNew = "new";
constexpr std::string_view kOld = "old";

std::string isSynchronizing() {
    return call(kIsSynchronizingChangesFunction, {});
}

std::string metadataTable() {
    return quoteIdentifier(kMetadataTableName);
}

std::string abortWith(std::string_view message) {
    return "SELECT RAISE(ABORT, " + quoteLiteral(message) + ")";
}

// What the trigger builders of one table read.
struct TableContext {
    const CapturedTable& table;
    const ck::RecordZoneID& defaultZone;
    bool isPrivate;

    TableContext(const CapturedTable& table, const ck::RecordZoneID& defaultZone,
                 std::span<const std::string> privateTableNames)
        : table(table),
          defaultZone(defaultZone),
          isPrivate(std::find(privateTableNames.begin(), privateTableNames.end(), table.name) !=
                    privateTableNames.end()) {}

    std::string typeLiteral() const { return quoteLiteral(table.name); }
    std::string key(std::string_view alias) const { return column(alias, table.primaryKey); }
};

// The parent key and type, and the zone and owner, of the row `alias`.
struct ZoneAndParent {
    std::string parentPrimaryKey;
    std::string parentType;
    std::string zoneName;
    std::string ownerName;
};

// The zone or owner of a child row: a private table's default, else the merge's, else the
// parent's.
std::string childZoneExpression(const TableContext& context, std::string_view alias,
                                std::string_view fallback, std::string_view currentFunction,
                                std::string_view metadataColumnName) {
    const auto& parent = *context.table.parentForeignKey;
    const auto parentLookup =
        "(SELECT " + metadataColumn(metadataColumnName) + " FROM " + metadataTable() +
        where({metadataKeyEquals(column(alias, parent.from), quoteLiteral(parent.table))}) + ")";
    return triggersql::builtinCall("coalesce", {fallback, call(currentFunction, {}), parentLookup});
}

ZoneAndParent zoneAndParentExpressions(const TableContext& context, std::string_view alias) {
    if (!context.table.parentForeignKey) {
        return {"NULL", "NULL", call(kCurrentZoneNameFunction, {}),
                call(kCurrentOwnerNameFunction, {})};
    }
    const auto& parent = *context.table.parentForeignKey;
    const auto zoneFallback =
        context.isPrivate ? quoteLiteral(context.defaultZone.zoneName()) : std::string("NULL");
    const auto ownerFallback =
        context.isPrivate ? quoteLiteral(context.defaultZone.ownerName()) : std::string("NULL");
    return {
        column(alias, parent.from), quoteLiteral(parent.table),
        childZoneExpression(context, alias, zoneFallback, kCurrentZoneNameFunction, "zoneName"),
        childZoneExpression(context, alias, ownerFallback, kCurrentOwnerNameFunction, "ownerName")};
}

std::string checkWritePermission(const TableContext& context, std::string_view alias) {
    const auto expressions = zoneAndParentExpressions(context, alias);
    const auto isRoot = binary(column("rootShares", "parentRecordName"), "IS", "NULL");
    const auto denied = negated(call(kHasPermissionFunction, {column("rootShares", "share")}));
    return "WITH " + rootSharesCTE(expressions.parentPrimaryKey, expressions.parentType) + " " +
           abortWith(kWritePermissionErrorMessage) + " FROM " + quoteIdentifier("rootShares") +
           where({binary(binary(negated(isSynchronizing()), "AND", isRoot), "AND", denied)});
}

// The zone, owner and parent of the row `new`, assigned to its existing metadata row, and its
// restamp: a row written again may have moved to another parent, and with it to another zone.
// With `engineKeepsPrivateZone`, the engine's own write of a private table's row leaves it in
// its metadata's zone: a merge has put it where the record it merges lives (a move of its
// parent takes it along), and a move made there without the user would queue nothing, leaving
// the row where no record of it is kept and the record where no row follows it. The user's
// next write brings it back to the default zone, as a move that is sent.
std::string zoneParentAndTimeAssignments(const TableContext& context,
                                         bool engineKeepsPrivateZone = false) {
    const auto expressions = zoneAndParentExpressions(context, kNew);
    const auto assigned = [&](const std::string& expression, std::string_view name) {
        const auto value = triggersql::builtinCall("coalesce", {expression, metadataColumn(name)});
        if (!(engineKeepsPrivateZone && context.isPrivate)) return value;
        return "CASE WHEN " + isSynchronizing() + " THEN " + metadataColumn(name) + " ELSE " +
               value + " END";
    };
    return "\"zoneName\" = " + assigned(expressions.zoneName, "zoneName") +
           ", \"ownerName\" = " + assigned(expressions.ownerName, "ownerName") +
           ", \"parentRecordPrimaryKey\" = " + expressions.parentPrimaryKey +
           ", \"parentRecordType\" = " + expressions.parentType +
           ", \"userModificationTime\" = " + call(kCurrentTimeFunction, {});
}

std::string insertMetadataStatement(const TableContext& context) {
    const auto expressions = zoneAndParentExpressions(context, kNew);
    const auto isDeleted = metadataColumn("_isDeleted");
    return "INSERT INTO " + metadataTable() +
           " (\"recordPrimaryKey\", \"recordType\", \"zoneName\", \"ownerName\", "
           "\"parentRecordPrimaryKey\", \"parentRecordType\") VALUES (" +
           context.key(kNew) + ", " + context.typeLiteral() + ", " +
           triggersql::builtinCall(
               "coalesce", {expressions.zoneName, quoteLiteral(context.defaultZone.zoneName())}) +
           ", " +
           triggersql::builtinCall(
               "coalesce", {expressions.ownerName, quoteLiteral(context.defaultZone.ownerName())}) +
           ", " + expressions.parentPrimaryKey + ", " + expressions.parentType +
           ") ON CONFLICT (\"recordPrimaryKey\", \"recordType\") DO UPDATE SET \"_isDeleted\" = "
           "0, " +
           zoneParentAndTimeAssignments(context) + " WHERE " +
           binary(isDeleted, "AND", negated(isSynchronizing())) + " ON CONFLICT DO NOTHING";
}

std::string updateMetadataStatement(const TableContext& context) {
    return "UPDATE " + metadataTable() + " SET " + zoneParentAndTimeAssignments(context, true) +
           where({metadataKeyEquals(context.key(kNew), context.typeLiteral())});
}

std::string softDeleteMetadataStatement(const TableContext& context) {
    return "UPDATE " + metadataTable() + " SET \"_isDeleted\" = 1" +
           where({metadataKeyEquals(context.key(kOld), context.typeLiteral())});
}

std::string deleteMetadataStatement(const TableContext& context) {
    return "DELETE FROM " + metadataTable() +
           where({metadataKeyEquals(context.key(kOld), context.typeLiteral())});
}

std::string triggerName(std::string_view what, std::string_view tableName,
                        std::string_view suffix = {}) {
    std::string name(kTriggerPrefix);
    name.append(what).append("_on_").append(tableName).append(suffix);
    return name;
}

// The metadata table's programs.

std::string newColumn(std::string_view name) {
    return column(kNew, name);
}

std::string oldColumn(std::string_view name) {
    return column(kOld, name);
}

std::string zoneOrOwnerChanged() {
    return binary(binary(newColumn("zoneName"), "<>", oldColumn("zoneName")), "OR",
                  binary(newColumn("ownerName"), "<>", oldColumn("ownerName")));
}

std::string validRecordNameCheck() {
    return abortWith(kInvalidRecordNameErrorMessage) + "\nWHERE " +
           negated(
               validRecordNameCondition(newColumn("recordName"), newColumn("recordPrimaryKey")));
}

std::string descendantsOfNewRecord() {
    return descendantMetadatasCTE(newColumn("recordName"));
}

// The subtree a move of the new row takes: the rows the user deleted stay where they lived, so
// their deletions, pending there, are not overtaken by saves in the zone entered.
std::string movedDescendantsOfNewRecord() {
    return liveDescendantMetadatasCTE(newColumn("recordName"));
}

std::string didUpdateOnInsert() {
    return "SELECT " + call(kDidUpdateFunction,
                            {newColumn("recordName"), newColumn("zoneName"), newColumn("ownerName"),
                             newColumn("zoneName"), newColumn("ownerName"), "NULL"});
}

std::string didUpdateOnUpdate(const std::string& descendantsCTE);
std::string validRecordNameCheck();

// Whether `recordName` names a record of the moved subtree.
std::string inMovedSubtree(const std::string& recordName) {
    // IN takes the sub-select itself: wrapped once more it would be a scalar sub-select, the
    // first row alone, and the record would move without its subtree.
    return "(" + recordName + ") IN (WITH " + movedDescendantsOfNewRecord() + " SELECT " +
           column("descendantMetadatas", "recordName") + " FROM " +
           quoteIdentifier("descendantMetadatas") + ")";
}

// The kept deletions of the moved subtree's lives in the zone `alias` names.
std::string keptLivesIn(std::string_view alias) {
    constexpr std::string_view kept = kMovedRecordDeletionsTableName;
    return binary(binary(column(kept, "zoneName"), "=", column(alias, "zoneName")), "AND",
                  binary(column(kept, "ownerName"), "=", column(alias, "ownerName")));
}

// The rows of the moved subtree that change zone: the record whose zone was written, and each
// descendant not in the zone entered already. A descendant may live elsewhere than its root (a
// row of a private table is written in the default zone whatever its parent's; a fetched child
// may come from another zone than its parent's here): its life is in its own zone, and a row
// already in the zone entered leaves nothing and keeps its life there.
std::string movingInSubtree() {
    const auto isRoot = binary(metadataColumn("recordName"), "=", newColumn("recordName"));
    const auto elsewhere =
        binary(binary(metadataColumn("zoneName"), "<>", newColumn("zoneName")), "OR",
               binary(metadataColumn("ownerName"), "<>", newColumn("ownerName")));
    return binary(inMovedSubtree(metadataColumn("recordName")), "AND",
                  binary(isRoot, "OR", elsewhere));
}

// The zone or owner a moving row of the subtree leaves: the root's old one (its row holds the
// new one already), a descendant's own.
std::string zoneLeft(std::string_view name) {
    return "CASE WHEN " + binary(metadataColumn("recordName"), "=", newColumn("recordName")) +
           " THEN " + oldColumn(name) + " ELSE " + metadataColumn(name) + " END";
}

// A record's life is its name in one zone. The lives the subtree leaves that reached the
// server stay kept until their deletion is settled, each with the row's server copy, which
// dates the life's creation; the lives it finds again where it goes,
// kept and not yet ended, are the rows' own again. A save handed over and not answered is of
// the life left: kept with it, it says nothing of the new zone. The all-fields copy stays: it
// holds the values the server last had, whatever the zone, and the merge of a record fetched
// from the zone left weighs the row's edits against it. It takes the columns that save dates
// later: the save's copy, dropped here, was what told a value set back since the send from one
// the server holds, and both the merge of that save's record, fetched from the zone left, and
// the save in the zone entered would read the value set back as the older one.
std::vector<std::string> zoneMove() {
    const std::string kept = quoteIdentifier(kMovedRecordDeletionsTableName);
    const std::string keepLeft =
        "INSERT INTO " + kept + " (\"recordName\", \"zoneName\", \"ownerName\", " +
        quoteIdentifier(kKeptLifeServerRecordColumn) + ") SELECT " + metadataColumn("recordName") +
        ", " + zoneLeft("zoneName") + ", " + zoneLeft("ownerName") + ", " +
        metadataColumn("lastKnownServerRecord") + " FROM " + metadataTable() +
        where({movingInSubtree(), SyncMetadata::TableColumns::reachedServer().sql()}) +
        " ON CONFLICT DO NOTHING";
    const std::string move =
        "UPDATE " + metadataTable() + " SET \"zoneName\" = " + newColumn("zoneName") +
        ", \"ownerName\" = " + newColumn("ownerName") + ", \"lastKnownServerRecord\" = NULL, " +
        "\"_lastKnownServerRecordAllFields\" = " +
        call(kBaseWithSentValuesFunction, {metadataColumn("_lastKnownServerRecordAllFields"),
                                           metadataColumn(kInFlightRecordColumn)}) +
        ", " + quoteIdentifier(kInFlightRecordColumn) + " = NULL, " +
        quoteIdentifier(kReachedServerColumn) + " = EXISTS (SELECT 1 FROM " + kept +
        where({binary(column(kMovedRecordDeletionsTableName, "recordName"), "=",
                      metadataColumn("recordName")),
               keptLivesIn(kNew)}) +
        ")" + where({movingInSubtree()});
    // A life whose deletion another device's move owns (kDeletionDeferredColumn) is not the
    // user's to take back: that device deletes it without having heard of the user's move.
    // It stays kept, marked, and until the row's save there is confirmed a deletion of it
    // fetched here is that one, which ends the life and not the row. The engine's own moves
    // take every life back.
    const std::string takeBack =
        "DELETE FROM " + kept +
        where({keptLivesIn(kNew),
               inMovedSubtree(column(kMovedRecordDeletionsTableName, "recordName")),
               binary(negated(column(kMovedRecordDeletionsTableName, kDeletionDeferredColumn)),
                      "OR", isSynchronizing())});
    // A user's move queues its changes once the lives it leaves are kept: only those are
    // deleted. Queued before the subtree's UPDATE, whose writes are the move's own.
    const std::string queueChanges =
        didUpdateOnUpdate(movedDescendantsOfNewRecord()) +
        where({negated(newColumn("_isDeleted")), negated(isSynchronizing())});
    const std::string checkName = validRecordNameCheck() + " AND " + negated(isSynchronizing());
    return {checkName, keepLeft, queueChanges, move, takeBack};
}

std::string didUpdateOnUpdate(const std::string& descendantsCTE) {
    const auto descendants =
        "CASE WHEN " + zoneOrOwnerChanged() + " THEN (WITH " + descendantsCTE + " SELECT " +
        triggersql::builtinCall("json_group_array", {column("descendantMetadatas", "recordName")}) +
        " FROM " + quoteIdentifier("descendantMetadatas") +
        where(
            {binary(column("descendantMetadatas", "recordName"), "<>", newColumn("recordName"))}) +
        ") END";
    return "SELECT " + call(kDidUpdateFunction,
                            {newColumn("recordName"), newColumn("zoneName"), newColumn("ownerName"),
                             oldColumn("zoneName"), oldColumn("ownerName"), descendants});
}

std::string didDeleteOnSoftDelete() {
    const auto rootServerRecord =
        "(WITH " + ancestorMetadatasCTE(newColumn("recordName")) + " SELECT " +
        column("ancestorMetadatas", "lastKnownServerRecord") + " FROM " +
        quoteIdentifier("ancestorMetadatas") +
        where({binary(column("ancestorMetadatas", "parentRecordName"), "IS", "NULL")}) + ")";
    // A row that reached the server in the zone it lives in may hold no copy of its record
    // there (a move back into a zone whose life it kept brings none back): its deletion goes
    // to that zone. A row with no life where it lives has nothing there to delete. (A row's
    // own server copy is of that zone too, and names it before these do.)
    sql::TableDescription newRow = SyncMetadata::tableDescription();
    newRow.schema.reset();
    newRow.alias = std::string(kNew);
    const auto reached = SyncMetadata::TableColumns::reachedServer(newRow).sql();
    const auto whereReached = [&](std::string_view name) {
        return "CASE WHEN " + reached + " THEN " + newColumn(name) + " END";
    };
    return "SELECT " +
           call(kDidDeleteFunction,
                {newColumn("recordName"),
                 triggersql::builtinCall("coalesce",
                                         {newColumn("lastKnownServerRecord"), rootServerRecord}),
                 newColumn("share"), whereReached("zoneName"), whereReached("ownerName")});
}

}  // namespace

std::string validRecordNameCondition(std::string_view recordName,
                                     std::string_view recordPrimaryKey) {
    const auto octetLength = triggersql::builtinCall("octet_length", {recordName});
    // An empty key makes a name that other devices cannot take apart: they drop the record.
    return binary(
        binary(
            binary(binary(triggersql::builtinCall("substr", {recordName, "1", "1"}), "<>", "'_'"),
                   "AND", binary(octetLength, "<=", "255")),
            "AND", binary(octetLength, "=", triggersql::builtinCall("length", {recordName}))),
        "AND", binary(recordPrimaryKey, "<>", "''"));
}

std::vector<std::string> tableTriggerNames(std::string_view tableName) {
    return {triggerName("insert", tableName), triggerName("update", tableName),
            triggerName("delete", tableName, "_from_user"),
            triggerName("delete", tableName, "_from_sync_engine"),
            triggerName("primary_key_change", tableName)};
}

TemporaryTrigger insertTrigger(const CapturedTable& table, const ck::RecordZoneID& defaultZone,
                               std::span<const std::string> privateTableNames) {
    TemporaryTriggerBuildScope scope;
    const TableContext context(table, defaultZone, privateTableNames);
    return {.name = triggerName("insert", table.name),
            .tableName = table.name,
            .operation = TriggerOperation::insert(),
            .condition = std::nullopt,
            .body = {checkWritePermission(context, kNew), insertMetadataStatement(context)}};
}

TemporaryTrigger updateTrigger(const CapturedTable& table, const ck::RecordZoneID& defaultZone,
                               std::span<const std::string> privateTableNames) {
    TemporaryTriggerBuildScope scope;
    const TableContext context(table, defaultZone, privateTableNames);
    return {.name = triggerName("update", table.name),
            .tableName = table.name,
            .operation = TriggerOperation::update(),
            .condition = std::nullopt,
            .body = {checkWritePermission(context, kNew), insertMetadataStatement(context),
                     updateMetadataStatement(context)}};
}

TemporaryTrigger deleteFromUserTrigger(const CapturedTable& table,
                                       const ck::RecordZoneID& defaultZone,
                                       std::span<const std::string> privateTableNames) {
    TemporaryTriggerBuildScope scope;
    const TableContext context(table, defaultZone, privateTableNames);
    return {.name = triggerName("delete", table.name, "_from_user"),
            .tableName = table.name,
            .operation = TriggerOperation::deletion(),
            .condition = negated(isSynchronizing()),
            .body = {checkWritePermission(context, kOld), softDeleteMetadataStatement(context)}};
}

TemporaryTrigger deleteFromSyncEngineTrigger(const CapturedTable& table,
                                             const ck::RecordZoneID& defaultZone,
                                             std::span<const std::string> privateTableNames) {
    TemporaryTriggerBuildScope scope;
    const TableContext context(table, defaultZone, privateTableNames);
    return {.name = triggerName("delete", table.name, "_from_sync_engine"),
            .tableName = table.name,
            .operation = TriggerOperation::deletion(),
            .condition = isSynchronizing(),
            .body = {deleteMetadataStatement(context)}};
}

TemporaryTrigger primaryKeyChangeTrigger(const CapturedTable& table,
                                         const ck::RecordZoneID& defaultZone,
                                         std::span<const std::string> privateTableNames) {
    TemporaryTriggerBuildScope scope;
    const TableContext context(table, defaultZone, privateTableNames);
    return {.name = triggerName("primary_key_change", table.name),
            .tableName = table.name,
            .operation = TriggerOperation::updateOf({table.primaryKey}),
            .condition = binary(context.key(kOld), "<>", context.key(kNew)),
            .body = {checkWritePermission(context, kNew), softDeleteMetadataStatement(context)}};
}

std::vector<TemporaryTrigger> buildTableTriggers(const CapturedTable& table,
                                                 const ck::RecordZoneID& defaultZone,
                                                 std::span<const std::string> privateTableNames) {
    return {insertTrigger(table, defaultZone, privateTableNames),
            updateTrigger(table, defaultZone, privateTableNames),
            deleteFromUserTrigger(table, defaultZone, privateTableNames),
            deleteFromSyncEngineTrigger(table, defaultZone, privateTableNames),
            primaryKeyChangeTrigger(table, defaultZone, privateTableNames)};
}

std::vector<TemporaryTrigger> metadataTriggers() {
    TemporaryTriggerBuildScope scope;
    const std::string table(kMetadataTableName);
    const auto notSynchronizing = negated(isSynchronizing());
    return {
        {.name = triggerName("insert", table),
         .tableName = table,
         .operation = TriggerOperation::insert(),
         .condition = notSynchronizing,
         .body = {validRecordNameCheck(), didUpdateOnInsert()}},
        {.name = triggerName("zone_update", table),
         .tableName = table,
         .operation = TriggerOperation::updateOf({"zoneName", "ownerName"}),
         .condition = zoneOrOwnerChanged(),
         .body = zoneMove()},
        // A live row only: a revival (deleted to live) queues its save, while an update that
        // leaves a row deleted has nothing to send. A move queues its changes in the zone
        // trigger, after what it leaves is kept.
        {.name = triggerName("update", table),
         .tableName = table,
         .operation = TriggerOperation::update(),
         .condition = binary(binary(negated(newColumn("_isDeleted")), "AND", notSynchronizing),
                             "AND", negated(zoneOrOwnerChanged())),
         .body = {validRecordNameCheck(), didUpdateOnUpdate(descendantsOfNewRecord())}},
        {.name = triggerName("delete", table),
         .tableName = table,
         .operation = TriggerOperation::updateOf({"_isDeleted"}),
         .condition =
             binary(binary(negated(oldColumn("_isDeleted")), "AND", newColumn("_isDeleted")), "AND",
                    notSynchronizing),
         .body = {didDeleteOnSoftDelete()}},
    };
}

}  // namespace tessmoor
