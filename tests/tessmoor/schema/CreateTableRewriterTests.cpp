/*
 * Tests rewriteCreateTable against fixed statements. Each case pairs a CreateTableRewrite made by
 * keyed with an input statement and the exact text expected back, and expectRewrites compares them
 * character for character. Across the cases the rewriter renames the table to "new_" plus its name
 * in double quotes, replaces or adds the key column as a TEXT primary key whose default calls the
 * quoted function, retypes listed foreign-key columns to TEXT, and drops UNIQUE constraints only
 * when asked. All other text, white space and comments included, stays as written. The last test
 * lists input that must raise SyntaxError whatever the rewrite asks for.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessmoor/schema/CreateTableRewriter.h"
#include "tessmoor/schema/SyntaxError.h"

using tessmoor::CreateTableRewrite;
using tessmoor::rewriteCreateTable;
using tessmoor::SyntaxError;

namespace {

// The key column definition for `name` with the default function "uuid".
std::string key(const std::string& name) {
    // The name goes between double quotes without doubling any quote inside it, so it only suits
    // names that contain none. The "a double quote in the table name" case uses a key named x for
    // this reason.
    return "\"" + name + "\" TEXT PRIMARY KEY NOT NULL ON CONFLICT REPLACE DEFAULT (\"uuid\"())";
}

// declaredKeyName is always "id" here. It only shows in the output when keyColumn is nullopt,
// where the expected texts add key("id") in front of the first column.
CreateTableRewrite keyed(std::optional<std::string> keyColumn,
                         std::vector<std::string> foreignKeyColumns = {},
                         bool dropUniqueConstraints = false) {
    CreateTableRewrite rewrite;
    rewrite.dropUniqueConstraints = dropUniqueConstraints;
    rewrite.keyColumnName = std::move(keyColumn);
    rewrite.declaredKeyName = "id";
    rewrite.foreignKeyColumns = std::move(foreignKeyColumns);
    rewrite.defaultFunctionName = "uuid";
    return rewrite;
}

// what labels the case in the failure trace; expected is the full output text, not a pattern.
struct Case {
    const char* what;
    CreateTableRewrite rewrite;
    std::string statement;
    std::string expected;
};

// EXPECT_EQ rather than ASSERT, so one wrong case still lets the rest of the list run and report.
void expectRewrites(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.statement);
        EXPECT_EQ(rewriteCreateTable(c.rewrite, c.statement), c.expected);
    }
}

// A key that is also a reference links its row to one parent row; without the clause the
// link would be gone from the new table.
TEST(CreateTableRewriter, AKeyThatIsAlsoAForeignKeyKeepsItsReferences) {
    // Only REFERENCES clauses survive on the key column, each with its actions, MATCH and
    // DEFERRABLE parts. NOT NULL, PRIMARY KEY, CHECK and a CONSTRAINT name go, as do the comment
    // after the column and a PRIMARY KEY table constraint. The last case shows the clause is
    // dropped when the key column is absent from foreignKeyColumns.
    expectRewrites({
        {"one clause with actions", keyed("id", {"id"}),
         "CREATE TABLE ext (id INTEGER PRIMARY KEY REFERENCES parent(id) ON DELETE CASCADE, "
         "note TEXT)",
         "CREATE TABLE \"new_ext\" (" + key("id") +
             " REFERENCES parent(id) ON DELETE CASCADE, note TEXT)"},
        {"SET DEFAULT and SET NULL are actions, and other constraints go", keyed("id", {"id"}),
         "CREATE TABLE ext (id INT NOT NULL REFERENCES \"parent table\" (\"key col\") ON "
         "UPDATE SET NULL ON DELETE SET DEFAULT DEFERRABLE INITIALLY DEFERRED PRIMARY KEY "
         "CHECK (id > 0))",
         "CREATE TABLE \"new_ext\" (" + key("id") +
             " REFERENCES \"parent table\" (\"key col\") ON UPDATE SET NULL ON DELETE SET "
             "DEFAULT DEFERRABLE INITIALLY DEFERRED)"},
        {"two clauses, one named, the last column", keyed("id", {"id"}),
         "CREATE TABLE ext (a TEXT, id INTEGER CONSTRAINT c REFERENCES p MATCH FULL "
         "REFERENCES q(id) -- why\n, PRIMARY KEY (id))",
         "CREATE TABLE \"new_ext\" (a TEXT, " + key("id") +
             " REFERENCES p MATCH FULL REFERENCES q(id))"},
        {"a key that is no foreign key keeps none", keyed("id", {"other"}),
         "CREATE TABLE t (id INTEGER PRIMARY KEY REFERENCES p(id), other INT)",
         "CREATE TABLE \"new_t\" (" + key("id") + ", other TEXT)"},
    });
}

TEST(CreateTableRewriter, ReplacesTheKeyRetypesForeignKeysAndKeepsEverythingElse) {
    // The new key definition takes the place of the old column's text only. The white space before
    // it is kept, and so is the text after its end: the comma, the next column, or the closing
    // parenthesis with any white space before it removed.
    expectRewrites({
        {"the key column first, a foreign key, table options", keyed("id", {"listID"}),
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL "
         "DEFAULT '', listID INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE) STRICT",
         "CREATE TABLE \"new_items\" (" + key("id") +
             ", title TEXT NOT NULL DEFAULT '', listID TEXT NOT NULL REFERENCES lists(id) ON "
             "DELETE CASCADE) STRICT"},
        {"a key column that is not the first keeps the spacing in front of it", keyed("id"),
         "CREATE TABLE t (a TEXT,\n  id INTEGER PRIMARY KEY, b TEXT)",
         "CREATE TABLE \"new_t\" (a TEXT,\n  " + key("id") + ", b TEXT)"},
        {"a key column that is the last drops up to the closing parenthesis", keyed("id"),
         "CREATE TABLE t (a TEXT, id INTEGER PRIMARY KEY\n)",
         "CREATE TABLE \"new_t\" (a TEXT, " + key("id") + ")"},
        {"a table without a key gets one in front, with the spacing repeated", keyed(std::nullopt),
         "CREATE TABLE t (\n  a TEXT\n)",
         "CREATE TABLE \"new_t\" (\n  " + key("id") + ",\n  a TEXT\n)"},
        {"of the spacing repeated after an added key, only the white space", keyed(std::nullopt),
         "CREATE TABLE t ( -- the list\n  a TEXT, -- first\n  b TEXT)",
         "CREATE TABLE \"new_t\" ( -- the list\n  " + key("id") +
             ", \n  a TEXT, -- first\n  b TEXT)"},
        {"a PRIMARY KEY table constraint disappears with its comma", keyed("a"),
         "CREATE TABLE t (a INTEGER, b TEXT, PRIMARY KEY (a))",
         "CREATE TABLE \"new_t\" (" + key("a") + ", b TEXT)"},
        {"commas inside parentheses and strings end nothing", keyed("id", {"p"}),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, kind TEXT CHECK (kind IN ('a,b', 'c)')), "
         "p INTEGER DEFAULT (abs(-1, 2)))",
         "CREATE TABLE \"new_t\" (" + key("id") +
             ", kind TEXT CHECK (kind IN ('a,b', 'c)')), p TEXT DEFAULT (abs(-1, 2)))"},
        {"backquoted and bracketed names; the key definition uses double quotes",
         keyed("id", {"list id"}), "CREATE TABLE `t` ([id] INTEGER PRIMARY KEY, `list id` INTEGER)",
         "CREATE TABLE \"new_t\" (" + key("id") + ", `list id` TEXT)"},
        {"a double quote in the table name is doubled", keyed("x"),
         "CREATE TABLE \"a\"\"b\" (x INTEGER PRIMARY KEY)",
         "CREATE TABLE \"new_a\"\"b\" (" + key("x") + ")"},
        {"IF NOT EXISTS stays as written", keyed(std::nullopt), "create table if not exists t(a)",
         "create table if not exists \"new_t\"(" + key("id") + ",a)"},
        {"IF followed by anything else is the table name", keyed(std::nullopt),
         "CREATE TABLE IF (a)", "CREATE TABLE \"new_IF\" (" + key("id") + ",a)"},
        {"a foreign-key column without a type keeps none", keyed("id", {"a", "b"}),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, a REFERENCES p(id), b, c)",
         "CREATE TABLE \"new_t\" (" + key("id") + ", a REFERENCES p(id), b, c)"},
        {"the default function name is quoted",
         [] {
             // The only case with another function name. The embedded double quote comes out
             // doubled inside the quoted call.
             auto rewrite = keyed("id");
             rewrite.defaultFunctionName = "my\"uuid";
             return rewrite;
         }(),
         "CREATE TABLE t (id INTEGER PRIMARY KEY)",
         "CREATE TABLE \"new_t\" (\"id\" TEXT PRIMARY KEY NOT NULL ON CONFLICT REPLACE DEFAULT "
         "(\"my\"\"uuid\"()))"},
    });
}

TEST(CreateTableRewriter, DropsUniqueConstraintsOnlyWhenAsked) {
    // One statement serves two cases. Column UNIQUE, UNIQUE with ON CONFLICT REPLACE, and the
    // UNIQUE (a, b) table constraint appear, next to the name "uniqueOrder", which only begins
    // with the keyword.
    const std::string statement =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT UNIQUE NOT NULL, "
        "code TEXT UNIQUE ON CONFLICT REPLACE, other TEXT UNIQUE ON CONFLICT NOTHING, "
        "name TEXT COLLATE uniqueOrder, a TEXT, b TEXT, UNIQUE (a, b), CHECK (a <> b))";
    // When kept, everything from ", email" on is unchanged. Only the head and the key column
    // differ, so the expected text reuses the input's tail by substr.
    expectRewrites({
        {"dropped", keyed("id", {}, true), statement,
         "CREATE TABLE \"new_t\" (" + key("id") +
             ", email TEXT NOT NULL, code TEXT, other TEXT UNIQUE ON CONFLICT NOTHING, "
             "name TEXT COLLATE uniqueOrder, a TEXT, b TEXT, CHECK (a <> b))"},
        {"kept", keyed("id"), statement,
         "CREATE TABLE \"new_t\" (" + key("id") + statement.substr(statement.find(", email"))},
        {"only the first UNIQUE of a column goes, with the white space before it",
         keyed("id", {"p"}, true),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, p INTEGER /* c */ UNIQUE UNIQUE)",
         "CREATE TABLE \"new_t\" (" + key("id") + ", p TEXT UNIQUE)"},
        {"a named column UNIQUE leaves its name, which SQLite accepts alone", keyed("id", {}, true),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, e TEXT CONSTRAINT u UNIQUE NOT NULL)",
         "CREATE TABLE \"new_t\" (" + key("id") + ", e TEXT CONSTRAINT u NOT NULL)"},
    });
}

// A column whose name begins with a constraint keyword is a column, and a word that
// begins with UNIQUE is not cut.
TEST(CreateTableRewriter, MatchesKeywordsOnlyAsWholeWords) {
    // Every column name here begins with a constraint keyword. Only the standalone UNIQUE after
    // uniqueCode is removed when dropping, and none of these columns ends the column before the
    // key column early.
    expectRewrites({
        {"column names", keyed("id", {}, true),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, checkDate TEXT, primaryEmail TEXT, "
         "uniqueCode TEXT UNIQUE, asOf TEXT, constraintName TEXT, foreignKeyish TEXT)",
         "CREATE TABLE \"new_t\" (" + key("id") +
             ", checkDate TEXT, primaryEmail TEXT, uniqueCode TEXT, asOf TEXT, "
             "constraintName TEXT, foreignKeyish TEXT)"},
        {"a key column after such a column", keyed("id"),
         "CREATE TABLE t (checkDate TEXT, id INTEGER PRIMARY KEY)",
         "CREATE TABLE \"new_t\" (checkDate TEXT, " + key("id") + ")"},
    });
}

TEST(CreateTableRewriter, ExaminesEveryTableConstraint) {
    // Table constraints are scanned to the end, whether or not commas part them. A PRIMARY KEY or
    // dropped UNIQUE goes with its CONSTRAINT name and its comma. In the last case the white space
    // before the removed UNIQUE stays, which leaves a space before ")".
    expectRewrites({
        {"a PRIMARY KEY after a FOREIGN KEY", keyed("a", {"b"}),
         "CREATE TABLE t (a INTEGER, b INTEGER, FOREIGN KEY (b) REFERENCES p(id), "
         "CHECK (b > 0), PRIMARY KEY (a))",
         "CREATE TABLE \"new_t\" (" + key("a") +
             ", b TEXT, FOREIGN KEY (b) REFERENCES p(id), CHECK (b > 0))"},
        {"a named PRIMARY KEY goes with its name", keyed("a"),
         "CREATE TABLE t (a INTEGER, b TEXT, CONSTRAINT pk PRIMARY KEY (a), CHECK (b <> ''))",
         "CREATE TABLE \"new_t\" (" + key("a") + ", b TEXT, CHECK (b <> ''))"},
        {"a UNIQUE after a FOREIGN KEY", keyed("a", {}, true),
         "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, FOREIGN KEY (b) REFERENCES p, "
         "CONSTRAINT u UNIQUE (b))",
         "CREATE TABLE \"new_t\" (" + key("a") + ", b TEXT, FOREIGN KEY (b) REFERENCES p)"},
        {"constraints without commas between them", keyed("a"),
         "CREATE TABLE t (a INTEGER, b TEXT, PRIMARY KEY (a) UNIQUE (b) CHECK (b <> ''))",
         "CREATE TABLE \"new_t\" (" + key("a") + ", b TEXT, UNIQUE (b) CHECK (b <> ''))"},
        {"a dropped one between them", keyed("a", {}, true),
         "CREATE TABLE t (a INTEGER, b TEXT, UNIQUE (b) PRIMARY KEY (a) CHECK (b <> ''))",
         "CREATE TABLE \"new_t\" (" + key("a") + ", b TEXT, CHECK (b <> ''))"},
        {"a kept one between them", keyed("a", {}, true),
         "CREATE TABLE t (a INTEGER, b TEXT, PRIMARY KEY (a) CHECK (b <> '') UNIQUE (b))",
         "CREATE TABLE \"new_t\" (" + key("a") + ", b TEXT, CHECK (b <> '') )"},
    });
}

TEST(CreateTableRewriter, FollowsSQLiteLexicalRules) {
    // Tokens can touch parentheses and commas. Comments may hold ")" or ",", and form feeds and
    // carriage returns count as white space. Options after the column list may contain a comma,
    // and a leading comment is kept.
    expectRewrites({
        {"no space before parentheses, types against commas", keyed("id", {"listID"}),
         "CREATE TABLE t(id INTEGER PRIMARY KEY,listID INTEGER,b TEXT)",
         "CREATE TABLE \"new_t\"(" + key("id") + ",listID TEXT,b TEXT)"},
        {"a type against its size", keyed("id", {"p"}),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, p INTEGER(8) REFERENCES q)",
         "CREATE TABLE \"new_t\" (" + key("id") + ", p TEXT(8) REFERENCES q)"},
        {"block comments, with a parenthesis and a comma inside", keyed("id", {"p"}),
         "CREATE TABLE t (id INTEGER /* the key, for now ) */ PRIMARY KEY, "
         "p INTEGER/*fk*/NOT NULL, b TEXT /* no ) here */)",
         "CREATE TABLE \"new_t\" (" + key("id") +
             ", p TEXT/*fk*/NOT NULL, b TEXT /* no ) here */)"},
        {"comments inside parentheses", keyed("id"),
         "CREATE TABLE t (id INTEGER PRIMARY KEY, c TEXT CHECK (c <> '' -- can't be (empty\n), "
         "d TEXT)",
         "CREATE TABLE \"new_t\" (" + key("id") +
             ", c TEXT CHECK (c <> '' -- can't be (empty\n), d TEXT)"},
        {"UTF-8 names", keyed("id", {"stra\u00dfe"}),
         "CREATE TABLE gr\u00f6\u00dfe (id INTEGER PRIMARY KEY, \"\u540d\" TEXT, "
         "stra\u00dfe INTEGER)",
         "CREATE TABLE \"new_gr\u00f6\u00dfe\" (" + key("id") +
             ", \"\u540d\" TEXT, stra\u00dfe TEXT)"},
        {"form feeds and carriage returns are white space", keyed(std::nullopt),
         "CREATE\fTABLE\r\nt\f(\fa\fTEXT)",
         "CREATE\fTABLE\r\n\"new_t\"\f(\f" + key("id") + ",\fa\fTEXT)"},
        {"table options with a comma, after a last column", keyed(std::nullopt),
         "CREATE TABLE t (a TEXT) STRICT, WITHOUT ROWID",
         "CREATE TABLE \"new_t\" (" + key("id") + ",a TEXT) STRICT, WITHOUT ROWID"},
        {"table options with a comma, after a last key column", keyed("id"),
         "CREATE TABLE t (a TEXT, id INTEGER PRIMARY KEY) WITHOUT ROWID, STRICT",
         "CREATE TABLE \"new_t\" (a TEXT, " + key("id") + ") WITHOUT ROWID, STRICT"},
        {"a comment before the statement", keyed(std::nullopt),
         "-- made by hand\nCREATE TABLE t (a)",
         "-- made by hand\nCREATE TABLE \"new_t\" (" + key("id") + ",a)"},
    });
}

TEST(CreateTableRewriter, RefusesWhatItCannotFollow) {
    // Input refused: a TEMP table, other statement kinds, a missing name or column list, CREATE
    // TABLE AS, and unclosed quotes, strings or parentheses. An empty string is refused too.
    const std::string refused[] = {
        "CREATE TEMP TABLE t (a)",
        "CREATE VIEW v AS SELECT 1",
        "CREATE TABLE",
        "CREATE TABLE t",
        "CREATE TABLE t AS SELECT 1",
        "CREATE TABLE \"t (a)",
        "CREATE TABLE t (a TEXT",
        "CREATE TABLE t (a TEXT DEFAULT 'x)",
        "CREATE TABLE t (a TEXT, UNIQUE (a)",
        "CREATE TABLE t (a TEXT CHECK (a IN ('x', 'y'))",
        "INSERT INTO t VALUES (1)",
        "",
    };
    for (const auto& statement : refused) {
        SCOPED_TRACE(statement);
        // Each statement is tried with a keyless rewrite, and with a keyed one that retypes and
        // drops UNIQUE. Refusal must come from the text alone.
        EXPECT_THROW(rewriteCreateTable(keyed(std::nullopt), statement), SyntaxError);
        EXPECT_THROW(rewriteCreateTable(keyed("a", {"a"}, true), statement), SyntaxError);
    }
}

}  // namespace
