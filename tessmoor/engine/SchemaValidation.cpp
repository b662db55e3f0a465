#include "tessmoor/engine/SchemaValidation.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/SchemaError.h"
#include "tessmoor/schema/PragmaForeignKeyList.h"
#include "tessmoor/schema/PragmaIndexList.h"

namespace tessmoor {
namespace {

using ParentGraph = foundation::OrderedMap<std::string, std::vector<std::string>>;

// Depth-first numbering over the parent graph: finished_ holds numbered tables, and open_ holds
// those whose parents are still being walked. The graph is held by reference, so it must outlive
// run.
class TableOrdering {
public:
    explicit TableOrdering(const ParentGraph& graph) : graph_(graph) {}

    // A table without parents has no key in the graph, so it is numbered only when it is reached
    // as someone's parent.
    TablesByOrder run() {
        for (const auto& [name, parents] : graph_) visit(name);
        return std::move(result_);
    }

private:
    void visit(const std::string& name) {
        if (finished_.contains(name)) return;
        // A self-reference is the shortest circle: visit(t) opens t, walks its parent t, and finds
        // it open.
        if (!open_.insert(name).second) throw SchemaError::cycleDetected();
        if (const auto* parents = graph_.find(name)) {
            for (const auto& parent : *parents) visit(parent);
        }
        open_.erase(name);
        finished_.insert(name);
        // The right side is evaluated before result_[name] inserts, so the first finished table
        // gets 0. Example: A refers to B; visiting A walks B first, B gets 0, then A gets 1.
        result_[name] = static_cast<std::int64_t>(result_.size());
    }

    const ParentGraph& graph_;
    std::unordered_set<std::string> finished_;
    std::unordered_set<std::string> open_;
    TablesByOrder result_;
};

// Selects the names of unique indexes whose origin is not "pk", which leaves out the primary key's
// own index; a single such name rejects the table.
void checkUniqueness(db::Database& db, const SynchronizableTable& table) {
    const auto indexes = PragmaIndexList::tableDescription(table.description());
    sql::Select select(indexes);
    select.column(indexes.columnReference("name"))
        .where(indexes.columnReference("unique"))
        .where(sql::QueryFragment("(")
                   .append(indexes.columnReference("origin"))
                   .append(") <> (")
                   .bind(std::string("pk"))
                   .append(")"));
    if (fetchOneValue<std::string>(db, select)) throw SchemaError::uniquenessConstraint();
}

bool deletesWithoutFollowingParent(ForeignKeyAction action) {
    return action == ForeignKeyAction::restrict || action == ForeignKeyAction::noAction;
}

}  // namespace

std::vector<SynchronizableTable> deduplicatedTables(
    const std::vector<SynchronizableTable>& tables,
    const std::vector<SynchronizableTable>& privateTables) {
    std::vector<SynchronizableTable> result;
    std::unordered_set<SynchronizableTable, SynchronizableTableHash> seen;
    // tables is walked before privateTables, so a record type found in both keeps its place from
    // tables.
    for (const auto* list : {&tables, &privateTables}) {
        for (const auto& table : *list) {
            if (seen.insert(table).second) result.push_back(table);
        }
    }
    return result;
}

TablesByName tablesByName(const std::vector<SynchronizableTable>& tables) {
    TablesByName result;
    for (const auto& table : tables) {
        const auto [it, inserted] = result.emplace(table.tableName(), table);
        // emplace keeps the first entry: an equal repeat is accepted, while a different table
        // under the same name throws.
        if (!inserted && !(it->second == table)) {
            throw std::invalid_argument("Two record types name the table \"" + table.tableName() +
                                        "\"; only one of them can be synchronized.");
        }
    }
    return result;
}

ForeignKeysByTableName readForeignKeys(db::DatabaseWriter& userDatabase,
                                       const std::vector<SynchronizableTable>& tables) {
    return userDatabase.read([&tables](db::Database& db) {
        ForeignKeysByTableName result;
        for (const auto& table : tables) {
            result.insertOrAssign(
                table.tableName(),
                fetchAllTableRows<ForeignKey>(db, ForeignKey::select(table.description())));
        }
        return result;
    });
}

std::vector<std::string> referencedTableNames(db::Database& db, const SynchronizableTable& table) {
    const auto keys = PragmaForeignKeyList::tableDescription(table.description());
    sql::Select select(keys);
    select.column(keys.columnReference("table"));
    return fetchAllValues<std::string>(db, select);
}

TablesByOrder orderTables(db::DatabaseWriter& userDatabase,
                          const std::vector<SynchronizableTable>& tables,
                          const TablesByName& tablesByName) {
    const auto graph = userDatabase.read([&](db::Database& db) {
        ParentGraph graph;
        for (const auto& table : tables) {
            for (const auto& parent : referencedTableNames(db, table)) {
                // Only parents in the synchronized set enter the graph.
                if (tablesByName.contains(parent)) graph[table.tableName()].push_back(parent);
            }
        }
        return graph;
    });
    return TableOrdering(graph).run();
}

void validateSchema(db::DatabaseWriter& userDatabase,
                    const std::vector<SynchronizableTable>& tables,
                    const TablesByName& tablesByName,
                    const ForeignKeysByTableName& foreignKeysByTableName) {
    for (const auto& table : tables) {
        // The name checks run before the database is read, so a bad name is reported ahead of any
        // foreign-key or uniqueness error.
        if (table.tableName().find(':') != std::string::npos) {
            throw SchemaError::invalidTableName(table.tableName());
        }
        // The name is part of every record name of the table, which the cloud takes only in
        // ASCII: each of its rows would be refused.
        const auto& name = table.tableName();
        if (std::any_of(name.begin(), name.end(),
                        [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; })) {
            throw SchemaError::nonASCIITableName(name);
        }
    }
    userDatabase.read([&](db::Database& db) {
        for (const auto& [tableName, foreignKeys] : foreignKeysByTableName) {
            for (const auto& foreignKey : foreignKeys) {
                if (!tablesByName.contains(foreignKey.table)) {
                    throw SchemaError::invalidForeignKey(tableName, foreignKey);
                }
            }
            // This runs only after every key of the table has a synchronized target, and only when
            // the table has exactly one foreign key; a table with several keys passes whatever its
            // actions.
            if (foreignKeys.size() == 1 && deletesWithoutFollowingParent(foreignKeys[0].onDelete)) {
                throw SchemaError::invalidForeignKeyAction(tableName, foreignKeys[0]);
            }
        }
        for (const auto& table : tables) checkUniqueness(db, table);
    });
}

}  // namespace tessmoor
