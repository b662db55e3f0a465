// Generated tables (integer keys, children whose integer foreign keys refer to them) are
// populated and migrated, and every row must come through: the same row ids in the same
// order, keys turned into the UUIDs derived from them, references equal to the new keys of
// the rows they referred to, and every other column byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/DatabaseFunction.h"
#include "tessmoor/schema/BackfillUUID.h"
#include "tessmoor/schema/PrimaryKeyMigration.h"
#include "tests/tessmoor/schema/CreateTableGenerator.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

using schematest::valueText;

namespace {

using db::DatabaseValue;
using foundation::UUID;
using schematest::fetchRows;
using schematest::Row;
using schematest::Rows;
using sql::quoteIdentifier;

// Seeds both the random engine and the table generator, so every round of a run repeats exactly;
// the test's trace prints the seed with the failing round.
constexpr std::uint64_t kMigrationSeed = 0x5eed'c0de'7e55'0002;
// Each round builds its tables on a connection of its own, so no round sees another round's tables
// or data.
constexpr int kRoundCount = 80;  // six tables each
// Insert attempts per table; refused rows are dropped, so a keyed table ends with at most one row
// per planned key, since attempts cycle through 8 keys and repeats are refused as duplicates.
constexpr int kRowAttempts = 30;

// Every shape gets this whole list as its possible reference targets, so parents may refer to each
// other as well as be referred to; the names include a space and a single quote to exercise
// identifier quoting.
const std::vector<ParentTable> kParents = {
    {"lists", "id"}, {"parent table", "key col"}, {"owners", "id"}, {"it's", "key col"}};
// Each round shuffles these and takes the first two as its children; several are SQL keywords, one
// holds a double quote and one is non-ASCII.
const std::vector<std::string> kChildNames = {"items",    "checkpoints",    "uniqueThings",
                                              "my table", "quote\"d",       "order",
                                              "unique",   "gr\u00f6\u00dfe"};
// std::nullopt gives a child without a key, for which the migration must add a key column.
const std::vector<std::optional<std::string>> kChildKeys = {std::nullopt, "id", "key col"};

struct Column {
    std::string name;
    // The table whose key the column refers to, for an integer foreign key.
    std::optional<std::string> parent;
};

// A generated table together with what the round planned for it and learned from its schema;
// columns and plannedKeys are filled after construction.
struct Table {
    GeneratedTable generated;
    std::optional<std::string> keyColumn;
    std::vector<Column> columns;  // as the table-info function lists them
    // Distinct integer keys that insert attempts use in turn; empty for a table without a key
    // column.
    std::vector<std::int64_t> plannedKeys;
};

// One property round: create six tables, fill them, snapshot them, migrate inside a transaction
// and compare every row before and after.
class MigrationRound {
public:
    MigrationRound(std::mt19937_64& random, CreateTableGenerator& generator)
        : random_(random), generator_(generator) {
        // Collations named by the generated statements must exist before any CREATE TABLE runs.
        addGeneratedCollations(connection_);
    }

    // The snapshot is taken before the UUID function is registered, and salt_ is set by
    // registration, so check() can derive the expected keys from it.
    void run(const std::string& uuidFunctionName, bool dropUniqueConstraints) {
        createTables();
        populate();
        std::map<std::string, Rows> before;
        for (const auto& table : tables_) before[table.generated.name] = rowsOf(table);
        registerUUIDFunction(uuidFunctionName);

        std::vector<sql::TableDescription> descriptions;
        for (const auto& table : tables_) {
            descriptions.push_back(sql::TableDescription{
                .name = table.generated.name, .primaryKey = table.generated.declaredKeyName});
        }
        // The caller opens the transaction; FAIL() returns from run(), so COMMIT and check() are
        // skipped when the migration throws.
        connection_.execute("BEGIN IMMEDIATE");
        try {
            tessmoor::migratePrimaryKeys(connection_, descriptions, dropUniqueConstraints,
                                         uuidFunction_);
        } catch (const std::exception& error) {
            FAIL() << "the migration failed: " << error.what();
        }
        connection_.execute("COMMIT");
        check(before);
    }

private:
    // Cases 2 and 3 both fall to the default, so half the keys lie in 0..999, a quarter in -999..0
    // and a quarter anywhere in the 64-bit range; the small ranges make collisions likely, which
    // the set in createTables removes.
    std::int64_t randomKey() {
        switch (random_() % 4) {
            case 0:
                return static_cast<std::int64_t>(random_());  // any 64-bit integer
            case 1:
                return -static_cast<std::int64_t>(random_() % 1000);
            default:
                return static_cast<std::int64_t>(random_() % 1000);
        }
    }

    // Parents come first in shapes, so when a child shares a parent's keys, the parent's Table is
    // already in tables_ and its plannedKeys can be read.
    void createTables() {
        std::vector<std::string> children = kChildNames;
        std::shuffle(children.begin(), children.end(), random_);
        std::vector<MigratableShape> shapes;
        for (const auto& parent : kParents) {
            shapes.push_back({parent.name, parent.keyColumn, kParents});
        }
        // Exactly two children, which with the four parents makes the six tables of a round.
        for (std::size_t i = 0; i < 2; ++i) {
            MigratableShape child{children[i], kChildKeys[random_() % kChildKeys.size()], kParents};
            // Half the keyed children share the keys of a parent.
            if (child.keyColumn && random_() % 2 == 0) {
                child.keyParent = kParents[random_() % kParents.size()];
            }
            shapes.push_back(std::move(child));
        }
        for (const auto& shape : shapes) {
            // Only generated and keyColumn are set here; columns are read from the schema once
            // every table exists.
            Table table{generator_.nextMigratable(shape), shape.keyColumn};
            SCOPED_TRACE(table.generated.statement);
            connection_.execute(table.generated.statement);
            std::set<std::int64_t> keys;
            if (shape.keyParent) {  // one row per parent row at most
                // `this->` is needed because the local `table` hides the member function.
                const auto& parentKeys = this->table(shape.keyParent->name).plannedKeys;
                keys.insert(parentKeys.begin(), parentKeys.end());
            }
            while (table.keyColumn && keys.size() < 8) keys.insert(randomKey());
            table.plannedKeys.assign(keys.begin(), keys.end());
            // The set leaves keys ascending; shuffling makes insertion order differ from key
            // order.
            std::shuffle(table.plannedKeys.begin(), table.plannedKeys.end(), random_);
            tables_.push_back(std::move(table));
        }
        // Runs after every CREATE, so a column's parent can name any table of the round; a column
        // takes the referenced table of the first foreign key whose "from" matches it.
        for (auto& table : tables_) {
            const Rows foreignKeys =
                fetchRows(connection_, "SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?)",
                          {table.generated.name});
            for (const auto& row : fetchRows(connection_, "SELECT name FROM pragma_table_info(?)",
                                             {table.generated.name})) {
                Column column{valueText(row[0])};
                for (const auto& foreignKey : foreignKeys) {
                    if (valueText(foreignKey[0]) == column.name) {
                        column.parent = valueText(foreignKey[1]);
                        break;
                    }
                }
                table.columns.push_back(std::move(column));
            }
        }
    }

    // Linear search by name; a name outside the round throws std::logic_error.
    const Table& table(const std::string& name) const {
        for (const auto& table : tables_) {
            if (table.generated.name == name) return table;
        }
        throw std::logic_error("no table " + name);
    }

    // The list covers each storage class: null, integers up to 2^62, reals up to 1e300, texts with
    // a comma, a quote, non-ASCII letters or nothing, and blobs, one of them empty.
    DatabaseValue randomValue() {
        static const std::vector<DatabaseValue> kValues = {nullptr,
                                                           0,
                                                           -1,
                                                           42,
                                                           std::int64_t{1} << 62,
                                                           1.5,
                                                           -0.25,
                                                           1e300,
                                                           "a,b",
                                                           "x",
                                                           "it's",
                                                           "gr\u00f6\u00dfe",
                                                           "",
                                                           DatabaseValue::Blob{0x00, 0xff, 0x10},
                                                           7.0,
                                                           DatabaseValue::Blob{}};
        // Half the time the text that every generated CHECK accepts.
        if (random_() % 2 == 0) return "a,b";
        return kValues[random_() % kValues.size()];
    }

    // Rows of every table, each value chosen to pass the table's constraints more often than
    // not; a row SQLite refuses is left out. References pick a planned key of their parent and
    // are repaired at the end where that parent row did not make it.
    void populate() {
        for (const auto& table : tables_) {
            for (int attempt = 0; attempt < kRowAttempts; ++attempt) {
                // The row id is given explicitly, from -50000 to 49999; an id that repeats an
                // earlier row's is refused and that attempt is lost.
                std::vector<std::string> names = {"rowid"};
                std::vector<DatabaseValue> values = {static_cast<std::int64_t>(random_() % 100000) -
                                                     50000};
                std::optional<std::int64_t> key;
                // Attempt 9 with 8 planned keys uses index 1, the same key as attempt 1, so the
                // second insert with it is refused.
                if (table.keyColumn) {
                    key = table.plannedKeys[static_cast<std::size_t>(attempt) %
                                            table.plannedKeys.size()];
                }
                for (const auto& column : table.columns) {
                    names.push_back(quoteIdentifier(column.name));
                    // Comparing with an empty optional is false, so *key is read only when the
                    // table has a key column and key was set.
                    if (column.name == table.keyColumn) {
                        values.emplace_back(*key);
                    } else if (column.parent) {
                        const auto& parentKeys = this->table(*column.parent).plannedKeys;
                        values.emplace_back(parentKeys[random_() % parentKeys.size()]);
                    } else {
                        values.push_back(randomValue());
                    }
                }
                std::string sql = "INSERT INTO " + quoteIdentifier(table.generated.name) + " (";
                std::string placeholders;
                for (std::size_t i = 0; i < names.size(); ++i) {
                    sql += (i > 0 ? ", " : "") + names[i];
                    placeholders += i > 0 ? ", ?" : "?";
                }
                sql += ") VALUES (" + placeholders + ")";
                try {
                    connection_.execute(sql, values);
                } catch (const db::DatabaseError&) {  // a constraint refused the row
                }
            }
        }
        // Repair waits until every table is filled, because a parent can refer to a parent filled
        // after it.
        repairReferences();
    }

    // Points references whose parent row is missing at a parent row that exists, and deletes
    // the rows where that fails, until SQLite finds no violation.
    void repairReferences() {
        // Each pass rereads every violation; fkid selects which of the child's foreign keys failed
        // and so which column to set.
        for (int pass = 0;; ++pass) {
            const Rows violations =
                fetchRows(connection_,
                          "SELECT \"table\", rowid, parent, fkid FROM pragma_foreign_key_check()");
            if (violations.empty()) return;
            for (const auto& violation : violations) {
                const std::string child = quoteIdentifier(valueText(violation[0]));
                const Rows column = fetchRows(
                    connection_, "SELECT \"from\" FROM pragma_foreign_key_list(?) WHERE id = ?",
                    {violation[0], violation[3]});
                const Table& parent = table(valueText(violation[2]));
                const Rows keys =
                    fetchRows(connection_, "SELECT " + quoteIdentifier(*parent.keyColumn) +
                                               " FROM " + quoteIdentifier(parent.generated.name));
                try {
                    // From the fourth pass on, or when the parent has no rows, the row is deleted
                    // instead, so the loop cannot keep updating forever; an update that a
                    // constraint refuses also ends in a delete.
                    if (pass >= 3 || keys.empty()) throw std::runtime_error("no parent row");
                    connection_.execute("UPDATE " + child + " SET " +
                                            quoteIdentifier(valueText(column.at(0)[0])) +
                                            " = ? WHERE rowid = ?",
                                        {keys[random_() % keys.size()][0], violation[1]});
                } catch (const std::exception&) {
                    connection_.execute("DELETE FROM " + child + " WHERE rowid = ?",
                                        {violation[1]});
                }
            }
        }
    }

    // Every table's rows in row-id order: the row id, then `keyColumn` when given, then the
    // columns the table had before the migration.
    Rows rowsOf(const Table& table, const std::optional<std::string>& keyColumn = std::nullopt) {
        // Index 0 is the row id; with keyColumn given, the original columns start at index 2
        // instead of 1.
        std::string sql = "SELECT rowid";
        if (keyColumn) sql += ", " + quoteIdentifier(*keyColumn);
        for (const auto& column : table.columns) sql += ", " + quoteIdentifier(column.name);
        return fetchRows(connection_, sql + " FROM " + quoteIdentifier(table.generated.name) +
                                          " ORDER BY rowid");
    }

    void registerUUIDFunction(const std::string& name) {
        // The counter lives in a shared_ptr so every copy of the function object counts the same
        // calls.
        auto calls = std::make_shared<std::int64_t>(0);
        uuidFunction_ = tessmoor::makeScalarFunction<UUID()>(name, false, [calls] {
            UUID::Bytes bytes{0x5a, 0x17};
            const std::int64_t call = (*calls)++;
            // Call n is written big-endian into the last 8 bytes: call 258 gives bytes[14] = 0x01
            // and bytes[15] = 0x02; call 0 leaves them zero.
            for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(call >> (8 * i));
            return UUID(bytes);
        });
        tessmoor::addScalarFunction(connection_, *uuidFunction_);
        // This equals the function's result at call 0, so the expected keys use the salt only if
        // the migration draws it from the function's first call.
        salt_ = UUID(UUID::Bytes{0x5a, 0x17}).uppercaseString();
    }

    void check(const std::map<std::string, Rows>& before) {
        // The new key of every old key, by table.
        std::map<std::string, std::map<std::int64_t, DatabaseValue>> newKeys;
        std::map<std::string, Rows> after;
        for (const auto& table : tables_) {
            const auto& name = table.generated.name;
            // An unkeyed table gains its key column, named declaredKeyName, which is read right
            // after the row id.
            after[name] =
                rowsOf(table, table.keyColumn ? std::nullopt
                                              : std::optional(table.generated.declaredKeyName));
            for (std::size_t column = 0; column < table.columns.size(); ++column) {
                if (table.columns[column].name != table.keyColumn) continue;
                // Rows are paired by position, which holds because checkTable requires the same
                // row ids in the same order; both bounds keep a count mismatch from overrunning,
                // and checkTable reports it.
                for (std::size_t row = 0; row < before.at(name).size() && row < after[name].size();
                     ++row) {
                    const auto& oldKey = before.at(name)[row][column + 1];
                    // The old key must be stored as an integer, or std::get throws.
                    newKeys[name][std::get<std::int64_t>(oldKey.storage())] =
                        after[name][row][column + 1];
                }
            }
        }
        // No reference may dangle after the migration.
        EXPECT_EQ(fetchRows(connection_, "SELECT * FROM pragma_foreign_key_check()"), Rows{});
        for (const auto& table : tables_) {
            checkTable(table, before.at(table.generated.name), after.at(table.generated.name),
                       newKeys);
        }
    }

    void checkTable(const Table& table, const Rows& before, const Rows& after,
                    const std::map<std::string, std::map<std::int64_t, DatabaseValue>>& newKeys) {
        SCOPED_TRACE(table.generated.statement);
        ASSERT_EQ(after.size(), before.size());
        // An added key column moves every original column one place right in the after rows.
        const std::size_t shift = table.keyColumn ? 0 : 1;  // the added key column
        std::set<std::string> addedKeys;
        for (std::size_t row = 0; row < before.size(); ++row) {
            EXPECT_EQ(after[row][0], before[row][0]) << "row ids";
            if (shift == 1) {
                // Added keys must parse as UUIDs, and the set lets the last check count distinct
                // ones.
                EXPECT_TRUE(UUID::parse(valueText(after[row][1])));
                addedKeys.insert(valueText(after[row][1]));
            }
            for (std::size_t column = 0; column < table.columns.size(); ++column) {
                const auto& info = table.columns[column];
                const DatabaseValue& old = before[row][column + 1];
                const DatabaseValue& now = after[row][column + 1 + shift];
                // For example, a child keyed by "lists" with old key 5 must get the same UUID as
                // the lists row with key 5, which keeps the one-to-one link.
                if (info.name == table.keyColumn) {
                    // A key that refers to a parent's key becomes that key.
                    EXPECT_EQ(now,
                              DatabaseValue(tessmoor::BackfillUUID::derive(
                                                std::get<std::int64_t>(old.storage()),
                                                info.parent.value_or(table.generated.name), salt_)
                                                .lowercaseString()));
                } else if (info.parent) {
                    // at() throws for an old key with no migrated parent row, which
                    // repairReferences rules out.
                    EXPECT_EQ(now,
                              newKeys.at(*info.parent).at(std::get<std::int64_t>(old.storage())))
                        << info.name << " refers to " << *info.parent;
                } else {
                    // DatabaseValue equality also compares storage class, so 7.0 must not become
                    // 7.
                    EXPECT_EQ(now, old) << info.name;
                }
            }
        }
        // With shift 0 both sides are zero; with shift 1 every row needs a key seen on no other
        // row.
        EXPECT_EQ(addedKeys.size(), shift * before.size()) << "every added key is new";
    }

    std::mt19937_64& random_;
    CreateTableGenerator& generator_;
    // Foreign keys are off so populate can insert references that do not resolve, and because the
    // migration refuses an enforcing connection.
    db::Database connection_{"", db::Configuration{.foreignKeysEnabled = false}};
    std::vector<Table> tables_;
    // Set by registerUUIDFunction and passed to the migration as its UUID function.
    std::optional<tessmoor::ScalarDatabaseFunction> uuidFunction_;
    std::string salt_;
};

// All rounds draw from one engine and one generator, so each round builds different tables while
// the whole run stays fixed by the seed.
TEST(PrimaryKeyMigrationProperty, MigratedRowsKeepTheirIdsOrderReferencesAndValues) {
    // The names include a double quote and a space, so the migration must quote the function name
    // wherever it writes it.
    const std::string functionNames[] = {"test_uuid", "my\"uuid", "new uuid"};
    std::mt19937_64 random(kMigrationSeed);
    CreateTableGenerator generator(kMigrationSeed);
    for (int round = 0; round < kRoundCount; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of seed " +
                     std::to_string(kMigrationSeed));
        // round % 3 and round % 2 together go through all six combinations of function name and
        // unique-constraint choice every six rounds.
        MigrationRound(random, generator).run(functionNames[round % 3], round % 2 == 1);
        // Later rounds would only add more traces on top of the first failure.
        if (testing::Test::HasFailure()) break;  // one round's report is enough to read
    }
}

}  // namespace
