/*
 * Tests the tessmoor cursors and fetch helpers against a connection whose "numbers" table holds 1,
 * 2 and 3, set up before each test. The cases cover how a NULL in a required column is reported
 * and how optional values read NULL. They check that a cursor stops stepping once it is done or
 * has failed, and that destroying a cursor, including one moved from, lets go of its statement.
 * They also cover how forEach, executeStatement and the void cursor go over rows.
 * numbersCanBeDropped checks whether a statement still reads the table by trying to drop it inside
 * a savepoint.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/StatementOperations.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/platform/sql/Note.h"

namespace {

using sql::QueryFragment;
using sqltest::Note;
using tessmoor::QueryCursor;

// DecodedPack leaves a single type bare and wraps two or more in a std::tuple, which is why the
// pack results below are read with std::get.
static_assert(std::is_same_v<tessmoor::DecodedPack<std::int64_t>, std::int64_t>,
              "a pack of one is the bare value");
static_assert(std::is_same_v<tessmoor::DecodedPack<std::int64_t, std::optional<std::string>>,
                             std::tuple<std::int64_t, std::optional<std::string>>>);

class QueryCursorTest : public testing::Test {
protected:
    // Several tests rely on these three rows coming back as 1, 2, 3 under ORDER BY n.
    void SetUp() override {
        connection.execute("CREATE TABLE numbers (n INTEGER)");
        connection.execute("INSERT INTO numbers VALUES (1), (2), (3)");
    }

    // Whether the table can be dropped now: SQLite refuses while a statement still reads it.
    bool numbersCanBeDropped() {
        try {
            // The savepoint lets a successful drop be undone, so the table is still there for the
            // rest of the test. On failure the same rollback and release close the savepoint
            // before returning false.
            connection.execute("SAVEPOINT probe");
            connection.execute("DROP TABLE numbers");
            connection.execute("ROLLBACK TO probe");
            connection.execute("RELEASE probe");
            return true;
        } catch (const db::DatabaseError&) {
            connection.execute("ROLLBACK TO probe");
            connection.execute("RELEASE probe");
            return false;
        }
    }

    db::Database connection{"", db::Configuration{}};
};

TEST_F(QueryCursorTest, DecodingErrorNamesTheFirstRequiredColumnThatHeldNull) {
    // Note's columns: id, title, body (nullable), createdAt, rating (nullable), isPinned,
    // titleLength.
    const std::string noteWithoutTitle =
        "'ab000000-0000-0000-0000-000000000001' AS id, NULL AS title, NULL AS body, "
        "NULL AS createdAt, NULL AS rating, 1 AS isPinned, 0 AS titleLength";
    struct Case {
        const char* name;
        std::string sql;
        std::function<void(db::Database&, const QueryFragment&)> fetch;
        int columnIndex;
        std::string columnName;
        std::string quotedName;
    };
    // Each case puts the first NULL in a required column at a different index. The sectioned
    // cursor reads its section value from column 0, so Note starts at column 1 and its title is
    // column 2. In the last case the first row decodes fine and the error comes from the second
    // row, at column 0.
    const Case cases[] = {
        {"third value of a pack", "SELECT 1 AS one, 'two' AS two, NULL AS third",
         [](auto& db, const auto& q) {
             tessmoor::fetchAllPacks<std::int64_t, std::string, std::string>(db, q);
         },
         2, "third", "\"third\""},
        {"single value", "SELECT NULL AS \"say \"\"hi\"\"\\\"",
         [](auto& db, const auto& q) { tessmoor::fetchOneValue<std::string>(db, q); }, 0,
         "say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"record", "SELECT " + noteWithoutTitle,
         [](auto& db, const auto& q) { tessmoor::fetchAllValues<Note>(db, q); }, 1, "title",
         "\"title\""},
        {"record after a section value", "SELECT 'section' AS s, " + noteWithoutTitle,
         [](auto& db, const auto& q) {
             tessmoor::QuerySectionedCursor<std::string, Note>(db, q).next();
         },
         2, "title", "\"title\""},
        {"second row", "SELECT 'a' AS letter UNION ALL SELECT NULL",
         [](auto& db, const auto& q) { tessmoor::fetchAllValues<std::string>(db, q); }, 0, "letter",
         "\"letter\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fetch(connection, QueryFragment(c.sql));
            ADD_FAILURE() << "no decoding error";
        } catch (const QueryCursor::DecodingError& error) {
            EXPECT_EQ(error.columnIndex, c.columnIndex);
            EXPECT_EQ(error.columnName, c.columnName);
            EXPECT_EQ(error.sql, c.sql);
            EXPECT_EQ(error.localizedDescription(),
                      "Expected column " + std::to_string(c.columnIndex) + " (" + c.quotedName +
                          ") to not be NULL: \xE2\x80\xA6\n\n" + c.sql);
            // what() must give the same text as localizedDescription().
            EXPECT_STREQ(error.what(), error.localizedDescription().c_str());
        }
    }
}

TEST_F(QueryCursorTest, OptionalValuesReadNullAsNone) {
    // Eight NULLs: one for the optional integer and seven for Note's columns. A Note whose columns
    // are all NULL reads as nullopt rather than raising a required-column error.
    const auto rows = tessmoor::fetchAllPacks<std::optional<std::int64_t>, std::optional<Note>>(
        connection, QueryFragment("SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<0>(rows[0]), std::nullopt);
    EXPECT_EQ(std::get<1>(rows[0]), std::nullopt);
}

TEST_F(QueryCursorTest, NextAfterTheEndGivesNoneWithoutStepping) {
    auto cursor = tessmoor::openValueCursor<std::int64_t>(
        connection, QueryFragment("SELECT n FROM numbers WHERE n = 2"));
    EXPECT_FALSE(cursor.isDone());
    EXPECT_EQ(cursor.next(), 2);
    EXPECT_EQ(cursor.next(), std::nullopt);
    EXPECT_TRUE(cursor.isDone());
    // A finished statement stepped again would start over and give 2 again.
    EXPECT_EQ(cursor.next(), std::nullopt);
    // SQLITE_STMTSTATUS_RUN counts how many times the statement has run. A count of 1 shows the
    // finished statement was never stepped again.
    EXPECT_EQ(sqlite3_stmt_status(cursor.statement().handle(), SQLITE_STMTSTATUS_RUN, 0), 1);
}

TEST_F(QueryCursorTest, ReleasedCursorLetsGoOfItsStatement) {
    {
        auto cursor = tessmoor::openValueCursor<std::int64_t>(
            connection, QueryFragment("SELECT n FROM numbers ORDER BY n"));
        EXPECT_EQ(cursor.next(), 1);
        ASSERT_FALSE(numbersCanBeDropped()) << "precondition: an open cursor holds the table";
        // The moved cursor carries on at row 2. After both cursors leave scope the table can be
        // dropped, so neither keeps a hold on the statement.
        auto moved = std::move(cursor);
        EXPECT_EQ(moved.next(), 2);
    }
    EXPECT_TRUE(numbersCanBeDropped());
}

TEST_F(QueryCursorTest, ForEachVisitsRowsInOrderAndStopsAtTheFirstError) {
    std::vector<std::int64_t> seen;
    tessmoor::openValueCursor<std::int64_t>(connection,
                                            QueryFragment("SELECT n FROM numbers ORDER BY n"))
        .forEach([&seen](std::int64_t n) { seen.push_back(n); });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

    seen.clear();
    auto cursor = tessmoor::openValueCursor<std::int64_t>(
        connection, QueryFragment("SELECT n FROM numbers ORDER BY n"));
    // The callback's exception leaves forEach after row 2 without consuming row 3, so next()
    // afterwards still returns 3.
    EXPECT_THROW(cursor.forEach([&seen](std::int64_t n) {
        seen.push_back(n);
        if (n == 2) throw std::runtime_error("enough");
    }),
                 std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(cursor.next(), 3);
}

// SQLite runs a statement whose step failed again from its start when it is stepped once
// more, so a cursor that stepped on would repeat what the statement had already done.
TEST_F(QueryCursorTest, AFailedStepIsThrownAgainAndNeverRunsTheStatementAgain) {
    int calls = 0;  // calls of counted(), which fails on its second call
    const auto counted = [](sqlite3_context* context, int, sqlite3_value**) {
        int& count = *static_cast<int*>(sqlite3_user_data(context));
        // The second call, made for row n = 2, sets an error result, which makes that step of the
        // statement fail.
        if (++count == 2) return sqlite3_result_error(context, "second call", -1);
        sqlite3_result_int(context, count);
    };
    ASSERT_EQ(sqlite3_create_function(connection.handle(), "counted", 1, SQLITE_UTF8, &calls,
                                      counted, nullptr, nullptr),
              SQLITE_OK);
    auto cursor = tessmoor::openValueCursor<std::int64_t>(
        connection, QueryFragment("SELECT counted(n) FROM numbers"));
    EXPECT_EQ(cursor.next(), 1);
    const auto error = thrownDatabaseError([&] { cursor.next(); });
    EXPECT_EQ(error.message(), "second call");
    EXPECT_TRUE(cursor.hasFailed());
    EXPECT_FALSE(cursor.isDone());

    // Later next() and forEach calls raise the stored failure without stepping. calls staying at 2
    // and the run count staying at 1 show the statement was not started over.
    const auto again = thrownDatabaseError([&] { cursor.next(); });
    EXPECT_EQ(again.message(), "second call");
    EXPECT_THROW(cursor.forEach([](std::int64_t) {}), db::DatabaseError);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sqlite3_stmt_status(cursor.statement().handle(), SQLITE_STMTSTATUS_RUN, 0), 1);
}

TEST_F(QueryCursorTest, ExecutingAStatementWithReturningRowsDropsThem) {
    // RETURNING makes the UPDATE yield rows. All three rows must still be updated, and the table
    // must be droppable afterwards, so the statement is run to its end and released.
    tessmoor::executeStatement(connection,
                               QueryFragment("UPDATE numbers SET n = n * 10 RETURNING n"));
    EXPECT_EQ(tessmoor::fetchAllValues<std::int64_t>(
                  connection, QueryFragment("SELECT n FROM numbers ORDER BY n")),
              (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_TRUE(numbersCanBeDropped());
}

TEST_F(QueryCursorTest, VoidCursorReadsEveryRowAsTheEmptyValue) {
    tessmoor::QueryVoidCursor cursor(connection, QueryFragment("SELECT n FROM numbers"));
    int rows = 0;
    cursor.forEach([&rows](std::monostate) { ++rows; });
    EXPECT_EQ(rows, 3);
    // A void cursor decodes no columns, so the decoder's index is still 0 after three rows.
    EXPECT_EQ(cursor.decoder().currentIndex(), 0);
}

}  // namespace
