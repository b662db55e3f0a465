// Generated CREATE TABLE statements are rewritten, and SQLite, given both, must describe
// the rewritten table exactly as the original except for the intended changes: the key
// column, the types of foreign-key columns and, when asked, UNIQUE constraints.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/schema/CreateTableRewriter.h"
#include "tessmoor/schema/SyntaxError.h"
#include "tests/tessmoor/schema/CreateTableGenerator.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

using db::DatabaseValue;
using tessmoor::CreateTableRewrite;

using schematest::valueText;

namespace {

// A fixed seed makes the run reproducible. Each trace prints it with the statement's index, so a
// failing statement can be found again.
constexpr std::uint64_t kRewriterSeed = 0x5eed'c0de'7e55'0001;
constexpr int kStatementCount = 2000;

using schematest::Row;
using schematest::Rows;

// What SQLite says about a table.
struct TableShape {
    // table_xinfo rather than table_info, so hidden generated columns are compared too.
    Rows columns;                      // cid, name, type, notnull, dflt_value, pk, hidden
    // Each index is flattened to one text, with its column names joined by char(31). Index names
    // are left out, because the new table's automatic indexes are named after "new_" plus the
    // table name.
    std::vector<std::string> indexes;  // unique, origin, partial and columns; sorted
    Rows foreignKeys;                  // id, seq, table, from, to, on_update, on_delete, match
    // One row when the table is in main, else none; expectedShape only changes ncol when a row
    // exists.
    Rows options;                      // ncol, wr, strict
};

Rows fetchRows(db::Database& database, std::string_view sql, const std::string& table) {
    return schematest::fetchRows(database, sql, {table});
}

std::string indexEntry(const std::string& unique, const std::string& origin,
                       const std::string& partial, const std::string& columns) {
    return unique + "|" + origin + "|" + partial + "|" + columns;
}

TableShape shapeOf(db::Database& database, const std::string& table) {
    TableShape shape;
    shape.columns = fetchRows(database,
                              "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden "
                              "FROM pragma_table_xinfo(?) ORDER BY cid",
                              table);
    // The inner ORDER BY seqno keeps a multi-column index's names in key order before group_concat
    // joins them.
    const Rows indexes = fetchRows(
        database,
        "SELECT l.\"unique\", l.origin, l.partial, (SELECT group_concat(name, char(31)) FROM "
        "(SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) "
        "FROM pragma_index_list(?) AS l",
        table);
    for (const auto& index : indexes) {
        shape.indexes.push_back(indexEntry(valueText(index[0]), valueText(index[1]),
                                           valueText(index[2]), valueText(index[3])));
    }
    std::sort(shape.indexes.begin(), shape.indexes.end());
    shape.foreignKeys = fetchRows(database,
                                  "SELECT id, seq, \"table\", \"from\", \"to\", on_update, "
                                  "on_delete, \"match\" FROM pragma_foreign_key_list(?)",
                                  table);
    // Filtering on main keeps the query to a single row for the table.
    shape.options = fetchRows(database,
                              "SELECT ncol, wr, strict FROM pragma_table_list(?) "
                              "WHERE schema = 'main'",
                              table);
    return shape;
}

// The inputs the key migration gives the rewriter, read from SQLite as it reads them.
CreateTableRewrite rewriteFor(const TableShape& original, const GeneratedTable& table,
                              bool dropUniqueConstraints, std::string defaultFunctionName) {
    CreateTableRewrite rewrite;
    rewrite.dropUniqueConstraints = dropUniqueConstraints;
    for (const auto& column : original.columns) {
        // pk is nonzero only for a primary-key column, and the generator gives a table at most
        // one, so this assigns at most once.
        if (column[5] != DatabaseValue(0)) rewrite.keyColumnName = valueText(column[1]);
    }
    rewrite.declaredKeyName = table.declaredKeyName;
    for (const auto& foreignKey : original.foreignKeys) {
        // Column 3 is "from". A multi-column foreign key contributes one entry per column, and a
        // column can appear more than once.
        rewrite.foreignKeyColumns.push_back(valueText(foreignKey[3]));
    }
    rewrite.defaultFunctionName = std::move(defaultFunctionName);
    return rewrite;
}

TableShape expectedShape(const TableShape& original, const CreateTableRewrite& rewrite) {
    // The row SQLite reports for the new key: type TEXT, not null, default the quoted function
    // call, pk 1, not hidden. cid 0 is a placeholder that the renumbering below replaces.
    const auto keyColumn = [&](const std::string& name) {
        return Row{0, name, "TEXT", 1, sql::quoteIdentifier(rewrite.defaultFunctionName) + "()",
                   1, 0};
    };
    const auto& foreignKeyColumns = rewrite.foreignKeyColumns;
    TableShape expected;
    // Without a key column the rewriter adds the declared key in front, so it is expected first.
    if (!rewrite.keyColumnName) expected.columns.push_back(keyColumn(rewrite.declaredKeyName));
    for (Row column : original.columns) {
        const std::string name = valueText(column[1]);
        if (name == rewrite.keyColumnName) {
            column = keyColumn(name);
        } else if (std::find(foreignKeyColumns.begin(), foreignKeyColumns.end(), name) !=
                       foreignKeyColumns.end() &&
                   valueText(column[2]) != "") {
            column[2] = "TEXT";
        }
        expected.columns.push_back(std::move(column));
    }
    // cids are renumbered because an added key shifts each original column up by one; when the key
    // is replaced, the numbers stay the same.
    for (std::size_t i = 0; i < expected.columns.size(); ++i) {
        expected.columns[i][0] = static_cast<std::int64_t>(i);
    }

    for (const auto& index : original.indexes) {
        // The original primary-key index entries are dropped, since the new key's entry is added
        // below in their place. UNIQUE entries ("1|u|") go only when the rewrite drops UNIQUE
        // constraints.
        const bool primaryKey = index.starts_with("1|pk|");
        const bool unique = index.starts_with("1|u|");
        if (!primaryKey && !(unique && rewrite.dropUniqueConstraints)) {
            expected.indexes.push_back(index);
        }
    }
    // A TEXT primary key gets an automatic unique index of origin "pk", which is not partial, on
    // the key column alone.
    expected.indexes.push_back(
        indexEntry("1", "pk", "0", rewrite.keyColumnName.value_or(rewrite.declaredKeyName)));
    std::sort(expected.indexes.begin(), expected.indexes.end());

    expected.foreignKeys = original.foreignKeys;
    expected.options = original.options;
    // ncol grows by one only when a key column was added; otherwise a column was replaced and the
    // count is unchanged.
    if (!rewrite.keyColumnName && !expected.options.empty()) {
        expected.options[0][0] = static_cast<std::int64_t>(expected.columns.size());
    }
    return expected;
}

void checkRewrite(const GeneratedTable& table, bool rewriteStoredText, bool dropUniqueConstraints,
                  const std::string& defaultFunctionName) {
    // A new database for each statement, so tables from earlier statements cannot collide with
    // this one or its "new_" copy.
    db::Database database("", {});
    addGeneratedCollations(database);
    try {
        // A refusal here means the generator produced a statement SQLite rejects, reported apart
        // from rewriter faults.
        database.execute(table.statement);
    } catch (const db::DatabaseError& error) {
        FAIL() << "SQLite refuses the generated statement: " << error.localizedDescription();
    }
    // The key migration rewrites the text SQLite keeps, which has its own head.
    const std::string statement =
        rewriteStoredText ? valueText(*database.fetchOne(
                                "SELECT sql FROM sqlite_schema WHERE name = ?", {table.name}))
                          : table.statement;
    const TableShape original = shapeOf(database, table.name);
    const CreateTableRewrite rewrite =
        rewriteFor(original, table, dropUniqueConstraints, defaultFunctionName);

    std::string rewritten;
    try {
        rewritten = tessmoor::rewriteCreateTable(rewrite, statement);
    } catch (const tessmoor::SyntaxError&) {
        FAIL() << "SyntaxError for\n" << statement;
    }
    SCOPED_TRACE("rewritten:\n" + rewritten);
    try {
        database.execute(rewritten);
    } catch (const db::DatabaseError& error) {
        FAIL() << "SQLite refuses the rewritten statement: " << error.localizedDescription();
    }
    // The rewritten statement creates "new_" plus the name, beside the original in the same
    // database.
    const TableShape actual = shapeOf(database, "new_" + table.name);
    const TableShape expected = expectedShape(original, rewrite);
    EXPECT_EQ(actual.columns, expected.columns);
    EXPECT_EQ(actual.indexes, expected.indexes);
    EXPECT_EQ(actual.foreignKeys, expected.foreignKeys);
    EXPECT_EQ(actual.options, expected.options);
}

TEST(CreateTableRewriterProperty, RewrittenTablesMatchTheirOriginalsExceptForTheIntendedChanges) {
    const std::string functionNames[] = {"uuid", "my\"uuid", "new uuid"};
    CreateTableGenerator generator(kRewriterSeed);
    for (int i = 0; i < kStatementCount; ++i) {
        const GeneratedTable table = generator.next();
        SCOPED_TRACE("statement " + std::to_string(i) + " of seed " +
                     std::to_string(kRewriterSeed) + ":\n" + table.statement);
        // i % 2 picks stored text, (i / 2) % 2 picks UNIQUE dropping, and i % 3 picks the function
        // name. For example, i = 3 uses the stored text, drops UNIQUE and calls "uuid"; every four
        // statements cover all four flag pairs.
        checkRewrite(table, i % 2 == 1, (i / 2) % 2 == 1, functionNames[i % 3]);
        // HasFailure also counts failures from statements before this one, so the loop stops at
        // the first failing statement.
        if (testing::Test::HasFailure()) break;  // one statement's report is enough to read
    }
}

}  // namespace
