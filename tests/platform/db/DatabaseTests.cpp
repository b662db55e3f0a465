/*
 * Tests the SQLite wrapper: how DatabaseValue binds, reads back and describes itself, and how a
 * connection is set up on opening. It also covers how statements are compiled, bound and run, what
 * a DatabaseError carries, and how the cache of kept statements behaves. The cache tests take
 * statements with makeStatement and give them back by letting them go out of scope. They then
 * check that a statement handed out again is reset, unbound, and compiled against the current
 * schema and name resolution. Trace and authorizer hooks show which statements run and which
 * tables a kept statement reports reading or writing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/db/Transaction.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/db/ThrownDatabaseError.h"

using namespace db;
using testing::HasSubstr;
using testing::Not;

namespace {

TEST(DatabaseValue, EveryStorageClassSurvivesABindAndARead) {
    struct Case {
        DatabaseValue value;
        const char* storageClass;
    };
    // Each value must come back equal through a bound SELECT ? and keep its SQLite storage class.
    // The text with an embedded NUL is 10 bytes long and must not be cut at the NUL.
    const Case cases[] = {
        {nullptr, "null"},
        {std::int64_t{0}, "integer"},
        {std::int64_t{INT64_MIN}, "integer"},
        {std::int64_t{INT64_MAX}, "integer"},
        {-1.5, "real"},
        {"", "text"},
        {"it's \"quoted\" ünïcode", "text"},
        {std::string("nul\0inside", 10), "text"},
        {DatabaseValue::Blob{}, "blob"},  // zero-length, not NULL
        {DatabaseValue::Blob{0x00, 0xff, 0x10}, "blob"},
    };
    // SQLite gives an empty file name a private temporary database.
    Database database("", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(database.fetchOne("SELECT ?", {c.value}), c.value);
        EXPECT_EQ(database.fetchOne("SELECT typeof(?)", {c.value}), DatabaseValue(c.storageClass));
    }
}

TEST(DatabaseValue, DescribesItselfAsASQLLiteral) {
    EXPECT_EQ(DatabaseValue().description(), "NULL");
    EXPECT_EQ(DatabaseValue(-42).description(), "-42");
    // Seventeen significant digits, enough to read back the same double.
    EXPECT_EQ(DatabaseValue(0.1).description(), "0.10000000000000001");
    // Single quotes inside text are doubled as in SQL, and blobs use an X'..' literal with
    // uppercase hex.
    EXPECT_EQ(DatabaseValue("it's").description(), "'it''s'");
    EXPECT_EQ(DatabaseValue(DatabaseValue::Blob{0x0a, 0xff}).description(), "X'0AFF'");
    // Unlike RecordValue, the integer 1 and the real 1.0 are different values here.
    EXPECT_NE(DatabaseValue(1), DatabaseValue(1.0));
}

TEST(Database, SetsUpEveryConnectionExplicitly) {
    int prepared = 0;
    Configuration configuration;
    configuration.busyTimeout = std::chrono::milliseconds(1234);
    // Counts the calls to show the callback runs exactly once for the opened connection, and
    // leaves a temp table as proof it ran on that connection.
    configuration.prepareDatabase = [&](Database& db) {
        ++prepared;
        db.execute("CREATE TEMP TABLE preparedHere (x)");
    };
    Database database("", configuration);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(database.fetchOne("PRAGMA foreign_keys"), DatabaseValue(1));
    EXPECT_EQ(database.fetchOne("PRAGMA recursive_triggers"), DatabaseValue(0));
    EXPECT_EQ(database.fetchOne("PRAGMA temp_store"), DatabaseValue(2));
    EXPECT_EQ(database.fetchOne("PRAGMA trusted_schema"), DatabaseValue(1));
    EXPECT_EQ(database.fetchOne("PRAGMA busy_timeout"), DatabaseValue(1234));
    EXPECT_EQ(database.fetchOne("SELECT count(*) FROM temp.preparedHere"), DatabaseValue(0));

    // Turning foreignKeysEnabled off must show on the next connection opened with this
    // configuration.
    configuration.foreignKeysEnabled = false;
    Database withoutForeignKeys("", configuration);
    EXPECT_EQ(withoutForeignKeys.fetchOne("PRAGMA foreign_keys"), DatabaseValue(0));
}

TEST(Database, AFailingPrepareCallbackFailsTheOpening) {
    Configuration configuration;
    // ATTACH fails because the schema name main is taken; the error must surface from the
    // constructor together with the failing SQL.
    configuration.prepareDatabase = [](Database& db) { db.execute("ATTACH 'x' AS main"); };
    const auto error = thrownDatabaseError([&] { Database database("", configuration); });
    EXPECT_EQ(error.resultCode, SQLITE_ERROR);
    EXPECT_EQ(error.sql(), "ATTACH 'x' AS main");
}

// Its description is built once from what it holds, so what it holds cannot change.
static_assert(
    !std::is_assignable_v<decltype(std::declval<DatabaseError&>().message()), std::string>);
static_assert(!std::is_assignable_v<decltype(std::declval<DatabaseError&>().sql()), std::string>);

TEST(Database, MakeStatementCompilesExactlyOneStatement) {
    struct Case {
        const char* sql;
        int expectedCode;  // SQLITE_OK when accepted
    };
    // Trailing semicolons, whitespace and comments after the one statement are accepted, even an
    // unterminated comment. Any second statement, valid or not, is SQLITE_MISUSE, as is text with
    // no statement at all. Text that fails to compile is SQLITE_ERROR.
    const Case cases[] = {
        {"SELECT 1", SQLITE_OK},
        {"SELECT 1;", SQLITE_OK},
        {"  SELECT 1 ; -- the end", SQLITE_OK},
        {"SELECT 1 /* a comment */ ;\n\t;", SQLITE_OK},
        {"SELECT 1; /* unterminated", SQLITE_OK},
        {"SELECT 1; SELECT 2", SQLITE_MISUSE},
        {"SELECT 1; no such statement", SQLITE_MISUSE},
        {"SELECT 1 -- comment\n; SELECT 2", SQLITE_MISUSE},
        {"", SQLITE_MISUSE},
        {" -- only a comment", SQLITE_MISUSE},
        {"SELEC 1", SQLITE_ERROR},
        {"SELECT * FROM missingTable", SQLITE_ERROR},
    };
    Database database("", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.expectedCode == SQLITE_OK) {
            auto statement = database.makeStatement(c.sql);
            EXPECT_TRUE(statement.step());
            EXPECT_EQ(statement.columnValue(0), DatabaseValue(1));
        } else {
            const auto error = thrownDatabaseError([&] { database.makeStatement(c.sql); });
            EXPECT_EQ(error.resultCode, c.expectedCode);
            // The error carries the whole text given, not just the part that was compiled.
            EXPECT_EQ(error.sql(), c.sql);
        }
    }
}

TEST(Database, ExecuteRunsEveryStatementOnlyWithoutArguments) {
    Database database("", {});
    // Without arguments the text may hold several statements, comments included, and all of them
    // run in turn.
    database.execute(
        "CREATE TABLE t (x); INSERT INTO t VALUES (1);\n-- and\nINSERT INTO t VALUES (2);");
    EXPECT_EQ(database.fetchOne("SELECT sum(x) FROM t"), DatabaseValue(3));

    // With arguments the text is one statement, and a refused text runs nothing.
    const auto twoStatements = thrownDatabaseError(
        [&] { database.execute("INSERT INTO t VALUES (?); DELETE FROM t", {DatabaseValue(5)}); });
    EXPECT_EQ(twoStatements.resultCode, SQLITE_MISUSE);
    // Still 2 rows, so the INSERT in the refused text never ran.
    EXPECT_EQ(database.fetchOne("SELECT count(*) FROM t"), DatabaseValue(2));

    database.execute("INSERT INTO t VALUES (?)", {DatabaseValue(5)});
    EXPECT_EQ(database.fetchOne("SELECT sum(x) FROM t"), DatabaseValue(8));
}

TEST(Database, ArgumentsMustMatchThePlaceholders) {
    Database database("", {});
    database.execute("CREATE TABLE t (x)");
    // Too few and too many arguments for the one placeholder are both refused.
    for (const auto& arguments : {std::vector<DatabaseValue>{}, std::vector<DatabaseValue>{1, 2}}) {
        const auto error =
            thrownDatabaseError([&] { database.execute("INSERT INTO t VALUES (?)", arguments); });
        EXPECT_EQ(error.resultCode, SQLITE_MISUSE);
    }
    // A placeholder is not silently bound to NULL when no argument is given.
    EXPECT_EQ(thrownDatabaseError([&] { database.fetchOne("SELECT ?"); }).resultCode,
              SQLITE_MISUSE);
    EXPECT_EQ(database.fetchOne("SELECT count(*) FROM t"), DatabaseValue(0));
}

TEST(Database, AStatementWhoseArgumentsFailedToBindNeverRuns) {
    Database database("", {});
    database.execute("CREATE TABLE t (x, y)");
    auto insert = database.makeStatement("INSERT INTO t VALUES (?, ?)");
    // Lowers the connection's length limit to 8 bytes after the statement is compiled: "short" (5
    // bytes) still binds, while "far too long" (12 bytes) does not.
    sqlite3_limit(database.handle(), SQLITE_LIMIT_LENGTH, 8);
    const auto error = thrownDatabaseError([&] {
        insert.bind({DatabaseValue("short"), DatabaseValue("far too long")});
    });
    EXPECT_EQ(error.resultCode, SQLITE_TOOBIG);
    // After a failed bind, the statement refuses to step rather than run with partial arguments.
    EXPECT_EQ(thrownDatabaseError([&] { insert.step(); }).resultCode, SQLITE_MISUSE);
    EXPECT_EQ(database.fetchOne("SELECT count(*) FROM t"), DatabaseValue(0));

    // A later successful bind makes the statement usable again. An INSERT yields no row, so step
    // returns false.
    insert.bind({DatabaseValue("a"), DatabaseValue("b")});
    EXPECT_FALSE(insert.step());
    EXPECT_EQ(database.fetchOne("SELECT count(*) FROM t"), DatabaseValue(1));
}

TEST(Database, FetchOneTellsNoRowFromANullValue) {
    Database database("", {});
    // nullopt means there was no row, while a row holding NULL gives a NULL value.
    EXPECT_EQ(database.fetchOne("SELECT 1 WHERE 0"), std::nullopt);
    EXPECT_EQ(database.fetchOne("SELECT NULL"), DatabaseValue(nullptr));
}

TEST(DatabaseError, CarriesCodesMessageAndSQLButNeverTheArguments) {
    Database database("", {});
    database.execute(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (parentId INTEGER REFERENCES parent(id), secret TEXT);"
        "CREATE TABLE unique_t (v TEXT UNIQUE); INSERT INTO unique_t VALUES ('s3cr3t')");
    struct Case {
        const char* sql;
        std::vector<DatabaseValue> arguments;
        int resultCode;
        int extendedResultCode;
    };
    // Each statement fails a constraint, first the foreign key to parent and then the unique
    // column, with an argument value that must never appear in the error's descriptions.
    const Case cases[] = {
        {"INSERT INTO child VALUES (?, ?)", {42, "s3cr3t"}, 19, 787},
        {"INSERT INTO unique_t VALUES (?)", {"s3cr3t"}, 19, 2067},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto error = thrownDatabaseError([&] { database.execute(c.sql, c.arguments); });
        EXPECT_EQ(error.resultCode, c.resultCode);
        EXPECT_EQ(error.extendedResultCode, c.extendedResultCode);
        EXPECT_EQ(error.sql(), c.sql);
        // message() is SQLite's message; the descriptions add the SQL but never the bound values.
        EXPECT_THAT(error.message(), HasSubstr("constraint failed"));
        EXPECT_THAT(error.localizedDescription(), HasSubstr(c.sql));
        EXPECT_THAT(error.localizedDescription(), Not(HasSubstr("s3cr3t")));
        EXPECT_THAT(error.debugDescription(), Not(HasSubstr("s3cr3t")));
        // what() gives the localized description.
        EXPECT_STREQ(error.what(), error.localizedDescription().c_str());
    }
}

TEST(Database, APercentEscapedFileURIOpensTheDecodedPath) {
    const auto directory = temporaryPath("Application Support");
    std::filesystem::create_directory(directory);
    const auto decoded = directory / "Tessmoor.db";
    // Builds a file URI that escapes only spaces, so the path itself must be decoded on opening.
    std::string uri = "file://";
    for (char c : decoded.string()) {
        uri += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    ASSERT_THAT(uri, HasSubstr("Application%20Support"));

    DatabaseQueue queue(uri);
    // path() keeps the URI as given, while the main database file is the decoded path.
    EXPECT_EQ(queue.path(), uri);
    const auto file = queue.read([](Database& db) {
        return std::get<std::string>(
            db.fetchOne("SELECT file FROM pragma_database_list WHERE name = 'main'")->storage());
    });
    EXPECT_EQ(file, decoded.string());
    EXPECT_TRUE(std::filesystem::exists(decoded));
}

TEST(Database, OpeningFailuresAreDatabaseErrors) {
    const auto missing = temporaryPath("missing.db").string();
    EXPECT_EQ(thrownDatabaseError([&] {
                  // A read-only open of a missing file fails with SQLITE_CANTOPEN and creates no
                  // file.
                  Database db(missing, {}, ConnectionAccess::readOnly);
              }).resultCode,
              SQLITE_CANTOPEN);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace

namespace {

// Notes the tables each committed transaction wrote.
class WrittenRegions final : public TransactionObserver {
public:
    // endedTransactionRegion() is read inside the commit callback, so it covers the transaction
    // just committed.
    void databaseDidCommit(Database& database) override {
        regions.push_back(database.endedTransactionRegion());
    }
    void databaseDidRollback(Database&) override {}
    std::vector<DatabaseRegion> regions;
};

DatabaseRegion tableRegion(const char* table) {
    DatabaseRegion region;
    region.insertTable("main", table);
    return region;
}

TEST(StatementCache, AStatementComesBackResetWithoutArgumentsAndIsNeverOutTwice) {
    Database database("", {});
    database.execute("CREATE TABLE t (x)");
    database.execute("INSERT INTO t VALUES (1), (2), (3)");
    const char* const select = "SELECT x, ? FROM t ORDER BY x";
    sqlite3_stmt* first = nullptr;
    {
        // first is kept to compare handles: a second statement of the same text, taken while this
        // one is out, must be a different handle, and each keeps its own binding.
        auto statement = database.makeStatement(select);
        first = statement.handle();
        statement.bind({DatabaseValue("bound")});
        ASSERT_TRUE(statement.step());
        // The same text while the first is out is another statement.
        auto second = database.makeStatement(select);
        EXPECT_NE(second.handle(), first);
        second.bind({DatabaseValue("other")});
        ASSERT_TRUE(second.step());
        EXPECT_EQ(second.columnValue(1), DatabaseValue("other"));
        EXPECT_EQ(statement.columnValue(1), DatabaseValue("bound"));
    }
    // Once both statements have gone back, the one handed out again is reset to its first row and
    // has no argument bound.
    auto again = database.makeStatement(select);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.columnValue(0), DatabaseValue(1));        // from its first row
    EXPECT_EQ(again.columnValue(1), DatabaseValue(nullptr));  // no argument left bound

    // A text kept with a placeholder still needs its argument when executed.
    database.fetchOne("SELECT ?", {DatabaseValue(1)});
    // The value bound by the earlier fetchOne is not kept with the cached statement.
    EXPECT_EQ(thrownDatabaseError([&] { database.execute("SELECT ?"); }).resultCode, SQLITE_MISUSE);
}

TEST(StatementCache, AReusedStatementNotesWhatItReadsAndWritesAgain) {
    Database database("", {});
    database.execute("CREATE TABLE t (x)");
    database.execute("CREATE TABLE log (x)");
    // The trigger makes every insert into t also write log, so each commit must report both
    // tables.
    database.execute(
        "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.x); END");
    auto observer = std::make_shared<WrittenRegions>();
    database.addTransactionObserver(observer);
    DatabaseRegion written = tableRegion("t");
    written.formUnion(tableRegion("log"));
    // The first use compiles the statements, and the later uses reuse kept statements that must
    // still report their regions.
    for (int use = 0; use < 3; ++use) {
        SCOPED_TRACE(use);
        database.execute("BEGIN");
        database.execute("INSERT INTO t VALUES (?)", {DatabaseValue(use)});
        database.execute("COMMIT");
        ASSERT_FALSE(observer->regions.empty());
        EXPECT_EQ(observer->regions.back(), written);

        DatabaseRegion read;
        {
            // Recording collects what the authorizer sees while it is in scope.
            RegionAuthorizer::Recording recording(database.regionAuthorizer(), read);
            database.fetchOne("SELECT count(*) FROM log");
        }
        DatabaseRegion log;  // SQLite names a count(*)'s table without its schema
        log.insertTableOfAnySchema("log");
        EXPECT_EQ(read, log);
    }
}

TEST(StatementCache, IsBoundedAndEmptiedBySchemaChanges) {
    Database database("", {});
    database.execute("CREATE TABLE t (x)");
    // A thousand distinct texts are run, yet the kept statements must stay between 1 and 64.
    for (int n = 0; n < 1000; ++n)
        database.fetchOne("SELECT count(*) + " + std::to_string(n) + " FROM t");
    EXPECT_GT(database.idleStatementCount(), 0u);
    EXPECT_LE(database.idleStatementCount(), 64u);

    // A statement kept from before a column was added reads the table as it is now.
    const char* const select = "SELECT * FROM t";
    database.execute("INSERT INTO t VALUES (1)");
    {
        auto kept = database.makeStatement(select);
        ASSERT_TRUE(kept.step());
    }
    // The schema change must drop every idle statement, so the next one sees the new column y.
    database.execute("ALTER TABLE t ADD COLUMN y DEFAULT 'new'");
    EXPECT_EQ(database.idleStatementCount(), 0u);
    auto statement = database.makeStatement(select);
    ASSERT_TRUE(statement.step());
    // Two columns, the added one filled with its default.
    EXPECT_EQ(sqlite3_column_count(statement.handle()), 2);
    EXPECT_EQ(statement.columnValue(1), DatabaseValue("new"));
}

// The rows a kept statement of `sql` reads, and the tables it says it read.
std::pair<std::vector<DatabaseValue>, DatabaseRegion> readThroughTheCache(Database& database,
                                                                          const char* sql) {
    // The recording covers both compiling and stepping the statement.
    std::pair<std::vector<DatabaseValue>, DatabaseRegion> read;
    RegionAuthorizer::Recording recording(database.regionAuthorizer(), read.second);
    auto statement = database.makeStatement(sql);
    while (statement.step()) read.first.push_back(statement.columnValue(0));
    return read;
}

// A table made earlier in SQLite's lookup order (temp, main, then the attached schemas) takes
// the name over: a kept statement of that name reads and reports the new table, as the same
// text prepared afresh does, whichever connection made it and even while the statement was
// out.
TEST(StatementCache, AStatementIsNeverHandedOutOnceItsNamesMayResolveElsewhere) {
    const auto file = temporaryPath("resolution.sqlite").string();
    const auto attached = temporaryPath("resolution-aux.sqlite").string();
    Configuration configuration;
    // Runs on each connection opened with this configuration: it attaches aux and makes sure a
    // temp table exists before the test adds one.
    configuration.prepareDatabase = [attached](Database& db) {
        db.execute("ATTACH DATABASE ? AS aux", {DatabaseValue(attached)});
        db.execute("CREATE TEMP TABLE IF NOT EXISTS warm (a)");  // temp already in use
    };
    Database database(file, configuration);
    // A second connection to the same file, whose schema changes database does not make itself.
    Database other(file, {});
    database.execute(
        "CREATE TABLE main.y (a); INSERT INTO main.y VALUES (1), (2), (3);"
        "CREATE TABLE aux.x (a); INSERT INTO aux.x VALUES (1), (2), (3)");
    DatabaseRegion mainY, tempY, mainX;
    mainY.insertTable("main", "y");
    tempY.insertTable("temp", "y");
    mainX.insertTable("main", "x");
    const std::vector<DatabaseValue> three{DatabaseValue(1), DatabaseValue(2), DatabaseValue(3)};
    const std::vector<DatabaseValue> one{DatabaseValue(9)};

    // At first y resolves to main.y.
    EXPECT_EQ(readThroughTheCache(database, "SELECT a FROM y").second, mainY);
    {
        auto out = database.makeStatement("SELECT a FROM y");
        ASSERT_TRUE(out.step());
        // A temp y made while the statement is out shadows main.y, because temp comes first. The
        // kept statement must not be handed out again unchanged.
        database.execute("CREATE TEMP TABLE y (a); INSERT INTO temp.y VALUES (9)");
    }
    // The next read gets temp.y's single row, 9, and reports temp.y.
    EXPECT_EQ(readThroughTheCache(database, "SELECT a FROM y"), std::pair(one, tempY));

    // x first resolves to aux.x, with rows 1, 2 and 3.
    EXPECT_EQ(readThroughTheCache(database, "SELECT a FROM x").first, three);
    // The other connection makes main.x, which comes before aux in lookup order, so database must
    // notice a change it did not make itself.
    other.execute("CREATE TABLE main.x (a); INSERT INTO main.x VALUES (9)");
    EXPECT_EQ(readThroughTheCache(database, "SELECT a FROM x"), std::pair(one, mainX));
}

// The texts of the statements `database` starts to run while `body` runs.
std::vector<std::string> statementsRunDuring(Database& database,
                                             const std::function<void()>& body) {
    std::vector<std::string> texts;
    // SQLITE_TRACE_STMT calls back as each statement starts, with the statement's text as the last
    // argument. The trace is switched off once body returns.
    sqlite3_trace_v2(
        database.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* text) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(
                static_cast<const char*>(text));
            return 0;
        },
        &texts);
    body();
    sqlite3_trace_v2(database.handle(), 0, nullptr, nullptr);
    return texts;
}

// Only a kept statement whose names may resolve in an attached schema looks at the attached
// schemas before it is handed out again: a read of main's tables in a transaction of its own
// costs no more on a connection that attaches a database.
TEST(StatementCache, OnlyStatementsThatMayResolveInAnAttachedSchemaCheckIt) {
    const auto attached = temporaryPath("checked-aux.sqlite").string();
    Configuration configuration;
    configuration.prepareDatabase = [attached](Database& db) {
        db.execute("ATTACH DATABASE ? AS aux", {DatabaseValue(attached)});
    };
    Database database(temporaryPath("checked.sqlite").string(), configuration);
    database.execute(
        "CREATE TABLE main.items (a); INSERT INTO main.items VALUES (1);"
        "CREATE TABLE aux.notes (a); INSERT INTO aux.notes VALUES (2)");
    // Each read in a transaction of its own, the second on what the first kept.
    const auto readTwice = [&](const char* sql) {
        return statementsRunDuring(database, [&] {
            for (int read = 0; read < 2; ++read)
                performReadTransaction(database, [&](Database& db) { db.fetchOne(sql); });
        });
    };
    // Nothing the test runs names the attached schema: only the check does.
    EXPECT_THAT(readTwice("SELECT a FROM items"), testing::Each(Not(HasSubstr("aux"))));
    // A text naming a table found only in aux does run a check that names aux.
    EXPECT_THAT(readTwice("SELECT a FROM notes"), testing::Contains(HasSubstr("aux")));
}

// Texts whose statements went stale leave nothing behind in the index of idle statements.
TEST(StatementCache, TheIndexOfIdleStatementsHoldsOnlyTextsWithAnIdleStatement) {
    // Each statement is prepared against a schema another connection has changed since: its
    // first step prepares it again, and it goes when given back.
    const auto file = temporaryPath("stale-texts.sqlite").string();
    Database database(file, {});
    Database other(file, {});
    database.execute("PRAGMA journal_mode = WAL");
    other.execute("PRAGMA synchronous = OFF");
    database.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    // On each pass the other connection creates or drops made, so database's next statement was
    // compiled against an outdated schema.
    for (int n = 0; n < 2000; ++n) {
        other.execute(n % 2 == 0 ? "CREATE TABLE made (a)" : "DROP TABLE made");
        database.fetchOne("SELECT x + " + std::to_string(n) + " FROM t");
    }
    // A text read with no schema change in between stays idle.
    database.fetchOne("SELECT x FROM t");
    EXPECT_GE(database.idleStatementCount(), 1u);
    // No text is indexed without at least one idle statement behind it.
    EXPECT_LE(database.idleStatementTextCount(), database.idleStatementCount());
}

TEST(StatementCache, KeptStatementsLetTheConnectionClose) {
    // The last connection to close checkpoints the log and removes it; a connection kept
    // open by a statement nobody finalized never does.
    const auto path = temporaryPath("kept-statements.sqlite");
    {
        Database database(path.string(), {});
        database.execute("PRAGMA journal_mode = WAL");
        database.execute("CREATE TABLE t (x)");
        // Three inserts and counts leave kept statements behind.
        for (int n = 0; n < 3; ++n) {
            database.execute("INSERT INTO t VALUES (?)", {DatabaseValue(n)});
            database.fetchOne("SELECT count(*) FROM t");
        }
        ASSERT_GT(database.idleStatementCount(), 0u);
        ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
    }
    // The log is gone after the scope ends, so destroying the connection finalized every kept
    // statement and the close went through.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

}  // namespace
