#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/OrderedMap.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/schema/ForeignKey.h"

// The shape of schema the sync engine accepts, and the order in which it keeps its tables.
// Both run once, while an engine is made, on the user database's read access.
namespace tessmoor {

using TablesByName = std::unordered_map<std::string, SynchronizableTable>;
// In the order of the engine's tables, so that checks over it report in that order.
using ForeignKeysByTableName = foundation::OrderedMap<std::string, std::vector<ForeignKey>>;
using TablesByOrder = std::unordered_map<std::string, std::int64_t>;

// `tables` followed by `privateTables`, each record type kept at its first place only.
std::vector<SynchronizableTable> deduplicatedTables(
    const std::vector<SynchronizableTable>& tables,
    const std::vector<SynchronizableTable>& privateTables);

// Each table by its SQL name. Two record types with one table name cannot both be
// synchronized (the name is the record type in the cloud): std::invalid_argument.
TablesByName tablesByName(const std::vector<SynchronizableTable>& tables);

// The foreign keys of every table, in table order; a table without any has an empty list.
// One read of `userDatabase`; its errors are thrown.
ForeignKeysByTableName readForeignKeys(db::DatabaseWriter& userDatabase,
                                       const std::vector<SynchronizableTable>& tables);

// The names of the tables that `table` refers to, one per column of a foreign key, in the
// order SQLite lists them.
std::vector<std::string> referencedTableNames(db::Database& db, const SynchronizableTable& table);

// Parents first: every table that refers to a synchronized table, and every synchronized
// table referred to, gets a position from 0 without gaps, each parent before its children;
// a table that neither refers nor is referred to gets none. One read of `userDatabase`.
// Throws SchemaError cycleDetected when tables refer to each other in a circle (a table
// referring to itself included), and database errors unchanged.
//
// The order is a depth-first walk of the parent graph in table order: a table is numbered
// once all its parents are, and finding a table again while its own parents are still
// being walked is a circle.
TablesByOrder orderTables(db::DatabaseWriter& userDatabase,
                          const std::vector<SynchronizableTable>& tables,
                          const TablesByName& tablesByName);

// Throws the first SchemaError of these checks, in this order: per table, a name with ":"
// (invalidTableName) or with a byte outside ASCII (nonASCIITableName); per table, in order, a
// foreign key to a table that is not synchronized (invalidForeignKey), then a table's only foreign
// key deleting with RESTRICT or NO ACTION (invalidForeignKeyAction); then, per table, a unique
// index or constraint besides the primary key (uniquenessConstraint). One read of `userDatabase`.
void validateSchema(db::DatabaseWriter& userDatabase,
                    const std::vector<SynchronizableTable>& tables,
                    const TablesByName& tablesByName,
                    const ForeignKeysByTableName& foreignKeysByTableName);

}  // namespace tessmoor
