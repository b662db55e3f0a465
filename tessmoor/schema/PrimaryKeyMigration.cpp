#include "tessmoor/schema/PrimaryKeyMigration.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/UUID.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/schema/BackfillUUID.h"
#include "tessmoor/schema/CreateTableRewriter.h"
#include "tessmoor/schema/MigrationError.h"
#include "tessmoor/schema/PragmaForeignKeyCheck.h"
#include "tessmoor/schema/PragmaForeignKeyList.h"
#include "tessmoor/schema/PragmaTableInfo.h"
#include "tessmoor/schema/SQLiteSchema.h"

namespace tessmoor {
namespace {

using sql::QueryFragment;
using sql::quoteIdentifier;

// Only these spellings of a declared type count: an INT8 or INTEGER(10) column keeps its
// values as they are.
bool isIntegerType(std::string_view declaredType) {
    static const std::set<std::string, std::less<>> kIntegerTypes{"INT", "INTEGER", "BIGINT"};
    std::string upper(declaredType);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return kIntegerTypes.contains(upper);
}

bool readFlag(db::Database& db, const char* pragma) {
    return fetchOneValue<bool>(db, QueryFragment(std::string("PRAGMA ") + pragma)).value_or(false);
}

void setFlag(db::Database& db, const char* pragma, bool on) {
    executeStatement(db,
                     QueryFragment(std::string("PRAGMA ") + pragma + (on ? " = ON" : " = OFF")));
}

// Runs `undo` when the scope is left, by return or by error. What `undo` throws is dropped:
// an error that is unwinding is the one to report, and there is nothing to add on success.
template <class Undo>
class ScopeExit {
public:
    explicit ScopeExit(Undo undo) : undo_(std::move(undo)) {}
    ~ScopeExit() {
        try {
            undo_();
        } catch (...) {
        }
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Undo undo_;
};

foundation::UUID readSalt(db::Database& db,
                          const std::optional<ScalarDatabaseFunction>& uuidFunction) {
    if (uuidFunction) {
        const QueryFragment call("SELECT " + quoteIdentifier(uuidFunction->name) + "()");
        if (auto salt = fetchOneValue<foundation::UUID>(db, call)) return *salt;
    }
    return foundation::UUID::random();
}

QueryFragment schemaColumn(std::string_view name) {
    return SQLiteSchema::tableDescription().columnReference(name);
}

// The CREATE INDEX and CREATE TRIGGER statements of the tables, in schema order.
std::vector<std::string> indexAndTriggerStatements(db::Database& db,
                                                   const std::vector<std::string>& tableNames) {
    std::vector<QueryFragment> names;
    for (const auto& name : tableNames) names.push_back(QueryFragment::bound(name));
    const auto select = sql::Select(SQLiteSchema::tableDescription())
                            .column(schemaColumn("sql"))
                            .where(schemaColumn("tbl_name")
                                       .append(" IN (")
                                       .append(QueryFragment::joined(names, ", "))
                                       .append(")"))
                            .where(schemaColumn("type")
                                       .append(" IN (")
                                       .bind(rawValue(SQLiteSchema::ObjectType::index))
                                       .append(", ")
                                       .bind(rawValue(SQLiteSchema::ObjectType::trigger))
                                       .append(")"))
                            .where(schemaColumn("sql").append(" IS NOT NULL"));
    std::vector<std::string> statements;
    for (auto& statement : fetchAllOptionalTexts(db, select)) {
        if (statement) statements.push_back(std::move(*statement));
    }
    return statements;
}

std::string createStatement(db::Database& db, const sql::TableDescription& table) {
    const auto select = sql::Select(SQLiteSchema::tableDescription())
                            .column(schemaColumn("sql"))
                            .where(schemaColumn("type").append(" = ").bind(
                                rawValue(SQLiteSchema::ObjectType::table)))
                            .where(schemaColumn("tbl_name").append(" = ").bind(table.name));
    auto statement = fetchOneValue<std::optional<std::string>>(db, select);
    if (!statement || !*statement) {
        throw MigrationError(MigrationError::TableNotFound{table.name});
    }
    return std::move(**statement);
}

// The single integer key column, or none for a table without a key.
std::optional<PragmaTableInfo> integerKeyColumn(const std::vector<PragmaTableInfo>& columns) {
    std::optional<PragmaTableInfo> key;
    for (const auto& column : columns) {
        if (!column.isPrimaryKey) continue;
        if (key || !isIntegerType(column.type)) {
            throw MigrationError(MigrationError::InvalidPrimaryKey{});
        }
        key = column;
    }
    return key;
}

/*
 * A key is derived from a table name and its old integer, and a reference must be derived
 * the same way as the key it points at. Usually that name is the key's own table. A table
 * whose integer key is itself a reference to another migrated table (a one-to-one link,
 * ext(id INTEGER PRIMARY KEY REFERENCES parent(id))) shares its parent's keys: its key is
 * derived from the parent's name, so that ext JOIN parent USING (id) still pairs the rows,
 * and whatever refers to ext follows it there. Such links may chain; they are followed to
 * the first table whose key refers to nothing. A cycle of them (which no row can satisfy
 * anyway unless keys match all round) derives from the cycle's table listed first.
 */
std::map<std::string, std::string> keyDerivationNames(
    db::Database& db, const std::vector<sql::TableDescription>& tables,
    const std::vector<std::string>& tableNames) {
    // The table each integer key refers to, for keys that are references.
    std::map<std::string, std::string> keyParent;
    for (const auto& table : tables) {
        const auto columns = fetchAllValues<PragmaTableInfo>(
            db, sql::Select(PragmaTableInfo::tableDescription(table)));
        const auto key =
            std::find_if(columns.begin(), columns.end(),
                         [](const PragmaTableInfo& column) { return column.isPrimaryKey; });
        if (key == columns.end() || !isIntegerType(key->type)) continue;
        for (const auto& foreignKey : fetchAllValues<PragmaForeignKeyList>(
                 db, sql::Select(PragmaForeignKeyList::tableDescription(table)))) {
            const bool listed = std::find(tableNames.begin(), tableNames.end(), foreignKey.table) !=
                                tableNames.end();
            if (foreignKey.from == key->name && listed) {
                keyParent.emplace(table.name, foreignKey.table);
                break;
            }
        }
    }
    std::map<std::string, std::string> names;
    for (const auto& name : tableNames) {
        std::vector<std::string> chain{name};
        for (auto parent = keyParent.find(name); parent != keyParent.end();
             parent = keyParent.find(chain.back())) {
            const auto seen = std::find(chain.begin(), chain.end(), parent->second);
            if (seen != chain.end()) {
                chain.erase(chain.begin(), seen);  // the cycle alone
                chain.push_back(*std::min_element(
                    chain.begin(), chain.end(), [&](const std::string& a, const std::string& b) {
                        return std::find(tableNames.begin(), tableNames.end(), a) <
                               std::find(tableNames.begin(), tableNames.end(), b);
                    }));
                break;
            }
            chain.push_back(parent->second);
        }
        names.emplace(name, chain.back());
    }
    return names;
}

QueryFragment backfillCall(const PragmaTableInfo& column, const std::string& tableName,
                           const std::string& salt) {
    return QueryFragment(quoteIdentifier(BackfillUUID::name) + "(" + quoteIdentifier(column.name) +
                         ", ")
        .bind(tableName)
        .append(", ")
        .bind(salt)
        .append(")");
}

/*
 * A table is migrated by building its successor beside it and swapping them:
 *
 *   CREATE TABLE "new_T" (...)    T's own statement, rewritten: the key becomes UUID text
 *                                 with a default, foreign-key columns become TEXT
 *   INSERT INTO "new_T" ("rowid", columns...)
 *   SELECT "rowid", expressions... FROM "T" ORDER BY "rowid"
 *   DROP TABLE "T"
 *   ALTER TABLE "new_T" RENAME TO "T"
 *
 * The copy carries the row ids over, so rows keep their ids and order. The old key, and an
 * integer column that refers to another table, pass through the back-fill function with the
 * name the key they hold is derived from (see keyDerivationNames): the parent's for a
 * reference, T's for its own key. A child's reference and its parent's key thus become the
 * same UUID, whichever of the two tables is migrated first. A NULL reference stays NULL. A
 * table without a key gets NULL in the new key column, which the column's ON CONFLICT
 * REPLACE turns into its default: a fresh UUID per row.
 */
void migrateTable(db::Database& db, const sql::TableDescription& table,
                  const std::vector<std::string>& tableNames,
                  const std::map<std::string, std::string>& derivationNames,
                  bool dropUniqueConstraints, const std::string& defaultFunctionName,
                  const std::string& salt) {
    const std::string statement = createStatement(db, table);
    const auto columns =
        fetchAllValues<PragmaTableInfo>(db, sql::Select(PragmaTableInfo::tableDescription(table)));
    const auto key = integerKeyColumn(columns);
    const auto foreignKeys = fetchAllValues<PragmaForeignKeyList>(
        db, sql::Select(PragmaForeignKeyList::tableDescription(table)));
    for (const auto& foreignKey : foreignKeys) {
        if (std::find(tableNames.begin(), tableNames.end(), foreignKey.table) == tableNames.end()) {
            throw MigrationError(MigrationError::InvalidForeignKey{});
        }
    }

    const std::string newName = "new_" + table.name;
    const std::string& declaredKey = *table.primaryKey;
    CreateTableRewrite rewrite{.dropUniqueConstraints = dropUniqueConstraints,
                               .declaredKeyName = declaredKey,
                               .defaultFunctionName = defaultFunctionName};
    if (key) rewrite.keyColumnName = key->name;
    for (const auto& foreignKey : foreignKeys) rewrite.foreignKeyColumns.push_back(foreignKey.from);
    executeStatement(db, QueryFragment(rewriteCreateTable(rewrite, statement)));

    std::vector<QueryFragment> insertColumns;
    std::vector<QueryFragment> selectExpressions;
    if (!key) {
        insertColumns.emplace_back(quoteIdentifier(declaredKey));
        selectExpressions.emplace_back("NULL");
    }
    for (const auto& column : columns) {
        insertColumns.emplace_back(quoteIdentifier(column.name));
        const bool isInteger = isIntegerType(column.type);
        const auto reference =
            std::find_if(foreignKeys.begin(), foreignKeys.end(),
                         [&](const PragmaForeignKeyList& row) { return row.from == column.name; });
        if (isInteger && column.name == declaredKey) {
            selectExpressions.push_back(backfillCall(column, derivationNames.at(table.name), salt));
        } else if (isInteger && reference != foreignKeys.end()) {
            // An optional reference that holds NULL refers to nothing, before and after.
            selectExpressions.push_back(
                QueryFragment("CASE WHEN " + quoteIdentifier(column.name) +
                              " IS NULL THEN NULL ELSE ")
                    .append(backfillCall(column, derivationNames.at(reference->table), salt))
                    .append(" END"));
        } else {
            selectExpressions.emplace_back(quoteIdentifier(column.name));
        }
    }
    const auto copy = QueryFragment("INSERT INTO " + quoteIdentifier(newName) + " (\"rowid\", ")
                          .append(QueryFragment::joined(insertColumns, ", "))
                          .append(")\nSELECT \"rowid\", ")
                          .append(QueryFragment::joined(selectExpressions, ", "))
                          .append(" FROM ")
                          .append(table.source())
                          .append("\nORDER BY \"rowid\"");
    executeStatement(db, copy);
    executeStatement(db, QueryFragment("DROP TABLE ").append(table.source()));
    executeStatement(db, QueryFragment("ALTER TABLE " + quoteIdentifier(newName) + " RENAME TO " +
                                       quoteIdentifier(table.name)));
}

}  // namespace

void migratePrimaryKeys(db::Database& db, const std::vector<sql::TableDescription>& tables,
                        bool dropUniqueConstraints,
                        const std::optional<ScalarDatabaseFunction>& uuidFunction) {
    for (const auto& table : tables) {
        if (!table.primaryKey) {
            throw std::invalid_argument("table \"" + table.name +
                                        "\" declares no primary-key column to migrate to");
        }
    }
    if (readFlag(db, "foreign_keys")) throw ForeignKeysEnforcedError();
    const std::string salt = readSalt(db, uuidFunction).uppercaseString();

    // Renaming a table makes SQLite check every view and trigger of the schema, and one that
    // names a migrated table fails the rename while that table is dropped. The legacy rename
    // leaves views and triggers alone.
    const bool legacyAlterTable = readFlag(db, "legacy_alter_table");
    setFlag(db, "legacy_alter_table", true);
    const ScopeExit restoreAlterTable([&] { setFlag(db, "legacy_alter_table", legacyAlterTable); });
    const ScalarDatabaseFunction backfill = BackfillUUID::function();
    addScalarFunction(db, backfill);
    const ScopeExit removeBackfill([&] { removeFunction(db, backfill); });

    std::vector<std::string> tableNames;
    for (const auto& table : tables) tableNames.push_back(table.name);
    const auto savedStatements = indexAndTriggerStatements(db, tableNames);

    const std::string defaultFunctionName = uuidFunction ? uuidFunction->name : "uuid";
    const auto derivationNames = keyDerivationNames(db, tables, tableNames);
    for (const auto& table : tables) {
        migrateTable(db, table, tableNames, derivationNames, dropUniqueConstraints,
                     defaultFunctionName, salt);
    }
    for (const auto& statement : savedStatements) executeStatement(db, QueryFragment(statement));

    auto checks =
        fetchAllForeignKeyChecks(db, sql::Select(PragmaForeignKeyCheck::tableDescription()));
    if (!checks.empty()) throw ForeignKeyCheckError(std::move(checks));
}

}  // namespace tessmoor
