#include "tessmoor/exchange/CascadedDeletions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Select.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/schema/ForeignKey.h"

namespace tessmoor {
namespace {

// A synchronized table whose rows a deletion from a table reaches: deleted with their
// parents through `foreignKeys` (ON DELETE CASCADE), or changed through `resetKeys` (ON
// DELETE SET NULL or SET DEFAULT).
struct CascadingTable {
    const SynchronizableTable* table;
    std::vector<const ForeignKey*> foreignKeys;
    std::vector<const ForeignKey*> resetKeys;
};

// Every synchronized table that a deletion from `tableName` reaches through ON DELETE
// CASCADE, SET NULL or SET DEFAULT, directly or through tables it cascades to, parents
// before children. The schema checks refuse foreign keys to tables that are not
// synchronized and circles among the tables, so the walk in table order meets every parent
// before its children.
std::vector<CascadingTable> cascadingTables(const SyncEngine& engine,
                                            const std::string& tableName) {
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    for (const auto& [name, position] : engine.tablesByOrder())
        ordered.emplace_back(position, name);
    std::sort(ordered.begin(), ordered.end());

    std::unordered_set<std::string> reached{tableName};
    std::vector<CascadingTable> cascading;
    for (const auto& [position, name] : ordered) {
        if (reached.contains(name)) continue;
        const auto* foreignKeys = engine.foreignKeysByTableName().find(name);
        const auto table = engine.tablesByName().find(name);
        if (!foreignKeys || table == engine.tablesByName().end()) continue;
        CascadingTable entry{&table->second, {}, {}};
        for (const ForeignKey& foreignKey : *foreignKeys) {
            if (!reached.contains(foreignKey.table)) continue;
            if (foreignKey.onDelete == ForeignKeyAction::cascade) {
                entry.foreignKeys.push_back(&foreignKey);
            } else if (foreignKey.onDelete == ForeignKeyAction::setNull ||
                       foreignKey.onDelete == ForeignKeyAction::setDefault) {
                entry.resetKeys.push_back(&foreignKey);
            }
        }
        if (entry.foreignKeys.empty() && entry.resetKeys.empty()) continue;
        if (!entry.foreignKeys.empty()) reached.insert(name);
        cascading.push_back(std::move(entry));
    }
    return cascading;
}

std::string qualified(std::string_view table, std::string_view column) {
    return sql::quoteIdentifier(table) + "." + sql::quoteIdentifier(column);
}

// The primary key of each row of `table` as text, the form the metadata keeps it in.
sql::QueryFragment primaryKeyText(const SynchronizableTable& table) {
    return sql::QueryFragment(
        "CAST(" + qualified(table.tableName(), table.primaryKeyColumn().name) + " AS TEXT)");
}

sql::QueryFragment inList(sql::QueryFragment expression, std::span<const std::string> values) {
    expression.append(" IN (");
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) expression.append(", ");
        expression.bind(values[index]);
    }
    return expression.append(")");
}

void addKeys(std::vector<std::string>& keys, std::unordered_set<std::string>& seen,
             std::vector<std::string> found) {
    for (auto& key : found) {
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }
}

// The keys of the rows of `child` whose foreign key refers to one of `parentKeys`.
std::vector<std::string> childKeys(db::Database& db, const CascadingTable& child,
                                   const ForeignKey& foreignKey, const SynchronizableTable& parent,
                                   std::span<const std::string> parentKeys) {
    std::vector<std::string> keys;
    forEachInListChunk(db, parentKeys, 1, [&](std::span<const std::string> chunk) {
        const auto parentRows =
            sql::Select(parent.description())
                .column(sql::QueryFragment(qualified(parent.tableName(), foreignKey.to)))
                .where(inList(primaryKeyText(parent), chunk));
        const auto select =
            sql::Select(child.table->description())
                .column(primaryKeyText(*child.table))
                .where(sql::QueryFragment(qualified(child.table->tableName(), foreignKey.from))
                           .append(" IN (")
                           .append(parentRows.queryFragment())
                           .append(")"));
        auto found = fetchAllValues<std::string>(db, select);
        keys.insert(keys.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
    });
    return keys;
}

// The metadata of the rows `keys` of `table` whose records reached the server, outside
// `deletedZone`.
std::vector<SyncMetadata::Draft> metadataKnownToServer(db::Database& db,
                                                       const SynchronizableTable& table,
                                                       std::span<const std::string> keys,
                                                       const ck::RecordZoneID* deletedZone) {
    const auto& metadata = SyncMetadata::Draft::tableDescription();
    std::vector<SyncMetadata::Draft> drafts;
    forEachInListChunk(
        db, keys, 1,
        [&](std::span<const std::string> chunk) {
            auto select = sql::Select(metadata)
                              .where(metadata.columnReference("recordType")
                                         .append(" = ")
                                         .bind(table.tableName()))
                              .where(inList(metadata.columnReference("recordPrimaryKey"), chunk))
                              .where(SyncMetadata::TableColumns::reachedServer());
            if (deletedZone) {
                select.where(sql::QueryFragment("NOT (")
                                 .append(findMetadataInZone(*deletedZone))
                                 .append(")"));
            }
            auto found = fetchAllTableRows<SyncMetadata::Draft>(db, select);
            drafts.insert(drafts.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
        },
        3);
    return drafts;
}

// The rows of `child` whose foreign keys `through` refer to rows that go, keys in `seen`
// left out.
std::vector<std::string> keysReachedThrough(
    const SyncEngine& engine, db::Database& db, const CascadingTable& child,
    const std::vector<const ForeignKey*>& through,
    const std::unordered_map<std::string, std::vector<std::string>>& keysByTable,
    std::unordered_set<std::string>& seen) {
    std::vector<std::string> keys;
    for (const ForeignKey* foreignKey : through) {
        const auto parentKeys = keysByTable.find(foreignKey->table);
        if (parentKeys == keysByTable.end() || parentKeys->second.empty()) continue;
        const auto& parent = engine.tablesByName().find(foreignKey->table)->second;
        addKeys(keys, seen, childKeys(db, child, *foreignKey, parent, parentKeys->second));
    }
    return keys;
}

// What deleting the rows of a table takes along, of what the server has (outside the
// deleted zone), read before the delete: the metadata of the rows that go by cascade, and
// the rows a SET NULL or SET DEFAULT changes, by table.
struct ReachedRows {
    std::vector<SyncMetadata::Draft> cascaded;
    std::vector<std::pair<const SynchronizableTable*, std::vector<std::string>>> reset;
};

ReachedRows rowsReachedKnownToServer(const SyncEngine& engine, db::Database& db,
                                     const SynchronizableTable& table,
                                     const sql::QueryFragment& condition,
                                     const ck::RecordZoneID* deletedZone) {
    const auto cascading = cascadingTables(engine, table.tableName());
    if (cascading.empty()) return {};

    std::unordered_map<std::string, std::vector<std::string>> keysByTable;
    keysByTable[table.tableName()] = fetchAllValues<std::string>(
        db, sql::Select(table.description()).column(primaryKeyText(table)).where(condition));

    ReachedRows reached;
    for (const CascadingTable& child : cascading) {
        std::unordered_set<std::string> seen;
        auto keys = keysReachedThrough(engine, db, child, child.foreignKeys, keysByTable, seen);
        auto found = metadataKnownToServer(db, *child.table, keys, deletedZone);
        reached.cascaded.insert(reached.cascaded.end(), std::make_move_iterator(found.begin()),
                                std::make_move_iterator(found.end()));
        // A row both deleted and reset is deleted: `seen` holds the deleted ones.
        const auto resetKeys =
            keysReachedThrough(engine, db, child, child.resetKeys, keysByTable, seen);
        std::vector<std::string> known;
        for (auto& draft : metadataKnownToServer(db, *child.table, resetKeys, deletedZone)) {
            if (draft.id) known.push_back(std::move(draft.id->recordPrimaryKey));
        }
        if (!known.empty()) reached.reset.emplace_back(child.table, std::move(known));
        if (!keys.empty()) keysByTable[child.table->tableName()] = std::move(keys);
    }
    return reached;
}

// Rewrites each reset row as the user's own change, so that its new foreign-key value is
// sent: the server still names the deleted parent, and the other devices would keep a row
// that names a parent they no longer have.
void queueResetRows(
    db::Database& db,
    const std::vector<std::pair<const SynchronizableTable*, std::vector<std::string>>>& reset) {
    SynchronizingChangesBinding capturedAsLocalEdit(false);
    for (const auto& [table, keys] : reset) {
        const std::string key = sql::quoteIdentifier(table->primaryKeyColumn().name);
        forEachInListChunk(
            db, std::span<const std::string>(keys), 1, [&](std::span<const std::string> chunk) {
                executeStatement(
                    db, sql::QueryFragment("UPDATE " + sql::quoteIdentifier(table->tableName()) +
                                           " SET " + key + " = " + key + " WHERE ")
                            .append(inList(primaryKeyText(*table), chunk)));
            });
    }
}

}  // namespace

void deleteRowsKeepingCascadedDeletions(const SyncEngine& engine, db::Database& db,
                                        const SynchronizableTable& table,
                                        const sql::QueryFragment& condition,
                                        const ck::RecordZoneID* deletedZone) {
    auto reached = rowsReachedKnownToServer(engine, db, table, condition, deletedZone);
    executeStatement(db, sql::Delete(table.description()).where(condition));
    queueResetRows(db, reached.reset);
    auto& known = reached.cascaded;
    if (known.empty()) return;

    // The capture has dropped the metadata of every row that went; a row that is still
    // there (a foreign key over several columns matches more rows than it deletes) kept its
    // metadata, and the insert leaves that alone.
    const auto& metadata = SyncMetadata::Draft::tableDescription();
    std::vector<SyncMetadata::ID> cascaded;
    for (SyncMetadata::Draft& draft : known) {
        draft._isDeleted = false;
        const auto inserted =
            fetchOneValue<std::int64_t>(db, sql::Insert(metadata)
                                                .tableRow(draft.bindings())
                                                .onConflictDoNothing()
                                                .returning({sql::QueryFragment("1")}));
        if (inserted && draft.id) cascaded.push_back(*draft.id);
    }

    // Marked deleted as a local deletion marks it, so that the metadata's own capture queues
    // the record's deletion in the zone of its server copy.
    SynchronizingChangesBinding capturedAsLocalDeletion(false);
    for (const SyncMetadata::ID& id : cascaded) {
        executeStatement(db, sql::Update(SyncMetadata::tableDescription())
                                 .set("_isDeleted", sql::QueryBinding(true))
                                 .where(metadata.columnReference("recordPrimaryKey")
                                            .append(" = ")
                                            .bind(id.recordPrimaryKey)
                                            .append(" AND ")
                                            .append(metadata.columnReference("recordType"))
                                            .append(" = ")
                                            .bind(id.recordType)));
    }
}

}  // namespace tessmoor
