/*
 * Tests the free functions that run SELECT and write statements on a db::Database: fetching rows,
 * values and tuples, fetching one row, counting, finding by primary key, executing, seeding and
 * opening cursors. The fixture seeds numbered notes and then installs an SQLite statement trace.
 * The trace records the expanded SQL of each statement that starts running, so tests can check
 * both what SQL ran and how many statements ran. Several tests rely on counts from makeNote's
 * data, such as 7 pinned notes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/OrderingTerm.h"
#include "platform/sql/Select.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/ValueErrors.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/platform/sql/Note.h"

namespace {

using foundation::UUID;
using sql::QueryBinding;
using sql::QueryFragment;
using sql::Select;
using sqltest::makeNote;
using sqltest::Note;

// A connection with the notes table, seeded with `kNoteCount` notes numbered from 0, that
// keeps the SQL of every statement it runs with its values filled in.
class StatementOperationsTest : public testing::Test {
protected:
    // The limit test depends on this value: 20 rows skipped by 18 leaves 2.
    static constexpr int kNoteCount = 20;

    void SetUp() override {
        connection.execute(Note::createTableSQL());
        for (int n = 0; n < kNoteCount; ++n)
            notes.push_back(makeNote(n, "note " + std::to_string(n)));
        for (const auto& note : notes) tessmoor::seedRecords(connection, note);
        // The trace is installed after seeding, so ranSQL holds only the statements the test
        // itself runs.
        sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StatementOperationsTest::trace,
                         &ranSQL);
    }

    // Every note ordered by title length, then title: the order the notes were made in.
    static Select notesInOrder() {
        return Select(Note::tableDescription())
            .orderBy(Note::tableDescription().columnReference("titleLength"))
            .orderBy(Note::tableDescription().columnReference("title"));
    }

    // Called by SQLite when a statement starts running. sqlite3_expanded_sql fills in the bound
    // values, returns memory that must be freed with sqlite3_free, and can return null, which is
    // logged as an empty string.
    static int trace(unsigned, void* log, void* statement, void*) {
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        static_cast<std::vector<std::string>*>(log)->push_back(expanded ? expanded : "");
        sqlite3_free(expanded);
        return 0;
    }

    db::Database connection{"", db::Configuration{}};
    std::vector<Note> notes;
    std::vector<std::string> ranSQL;
};

TEST_F(StatementOperationsTest, FetchesEveryRowInRowOrder) {
    // With no select given, the whole table is read in unspecified order, so only the size is
    // compared.
    EXPECT_EQ(tessmoor::fetchAllTableRows<Note>(connection, notesInOrder()), notes);
    EXPECT_EQ(tessmoor::fetchAllTableRows<Note>(connection).size(), notes.size());

    auto ids = tessmoor::fetchAllValues<UUID>(
        connection, notesInOrder().column(Note::tableDescription().columnReference("id")));
    ASSERT_EQ(ids.size(), notes.size());
    EXPECT_EQ(ids.front(), notes.front().id);

    const auto pairs = tessmoor::fetchAllPacks<std::string, std::optional<double>>(
        connection, notesInOrder()
                        .column(Note::tableDescription().columnReference("title"))
                        .column(Note::tableDescription().columnReference("rating"))
                        .limit(2));
    // These values come from makeNote: note 0 has rating 0 and note 1 has none.
    EXPECT_EQ(pairs, (std::vector<std::tuple<std::string, std::optional<double>>>{
                         {"note 0", 0.0}, {"note 1", std::nullopt}}));
}

TEST_F(StatementOperationsTest, FetchOneTableRowRunsTheSelectWithLimitOneAndItsOffset) {
    // Limit 10 is replaced by 1 but offset 5 is kept, so the row is the sixth note.
    const auto row = tessmoor::fetchOneTableRow<Note>(connection, notesInOrder().limit(10, 5));
    EXPECT_EQ(row, notes[5]);
    ASSERT_EQ(ranSQL.size(), 1u);
    EXPECT_NE(ranSQL[0].find(" LIMIT 1 OFFSET 5"), std::string::npos) << ranSQL[0];

    EXPECT_EQ(
        tessmoor::fetchOneTableRow<Note>(connection, notesInOrder().where(QueryFragment("0"))),
        std::nullopt);
    EXPECT_TRUE(tessmoor::fetchOneTableRow<Note>(connection).has_value());
}

TEST_F(StatementOperationsTest, FetchOneValueRunsTheStatementUnchanged) {
    const auto title = tessmoor::fetchOneValue<std::string>(
        connection,
        notesInOrder().column(Note::tableDescription().columnReference("title")).limit(3, 2));
    // The statement's own LIMIT 3 OFFSET 2 runs as written, and its first row is the third note.
    EXPECT_EQ(title, "note 2");
    ASSERT_EQ(ranSQL.size(), 1u);
    EXPECT_NE(ranSQL[0].find(" LIMIT 3 OFFSET 2"), std::string::npos) << ranSQL[0];
}

TEST_F(StatementOperationsTest, CountsTheRowsTheSelectGives) {
    const auto& table = Note::tableDescription();
    struct Case {
        const char* name;
        Select select;
        std::int64_t expected;
    };
    // Each count follows the select's filter, limit and offset: limit 5 at offset 18 leaves 2 of
    // 20, and none() gives 0.
    const Case cases[] = {
        {"all", Select(table), kNoteCount},
        {"filtered", Select(table).where(table.columnReference("isPinned")), 7},
        {"limited", Select(table).limit(5, 18), 2},
        {"no rows", Select(table).none(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessmoor::fetchCount(connection, c.select), c.expected) << c.name;
    }
    EXPECT_EQ(tessmoor::fetchCount<Note>(connection), kNoteCount);
}

TEST_F(StatementOperationsTest, FindsARowByItsPrimaryKeyOrThrowsNotFound) {
    EXPECT_EQ(tessmoor::findTableRow<Note>(connection, notes[7].id), notes[7]);
    // A default UUID matches no seeded note.
    EXPECT_THROW(tessmoor::findTableRow<Note>(connection, UUID()), tessmoor::NotFound);
}

TEST_F(StatementOperationsTest, ExecutesWriteStatements) {
    const auto& table = Note::tableDescription();
    tessmoor::executeStatement(
        connection, sql::Update(table)
                        .set("title", QueryBinding("renamed"))
                        .where(table.columnReference("id").append(" = ").bind(notes[0].id)));
    EXPECT_EQ(tessmoor::findTableRow<Note>(connection, notes[0].id).title, "renamed");

    tessmoor::executeStatement(connection,
                               sql::Delete(table).where(table.columnReference("isPinned")));
    // Deleting the 7 pinned notes leaves 13.
    EXPECT_EQ(tessmoor::fetchCount<Note>(connection), kNoteCount - 7);
}

TEST_F(StatementOperationsTest, SeedingStopsAtTheFirstFailingInsert) {
    connection.execute("DELETE FROM notes");
    const auto error = thrownDatabaseError(
        [&] { tessmoor::seedRecords(connection, notes[0], notes[1], notes[0], notes[2]); });
    EXPECT_EQ(error.extendedResultCode, SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(tessmoor::fetchAllTableRows<Note>(connection, notesInOrder()),
              (std::vector<Note>{notes[0], notes[1]}));
}

TEST_F(StatementOperationsTest, OpeningACursorStepsNothing) {
    auto cursor = tessmoor::openTableCursor<Note>(connection, notesInOrder());
    // The trace fires only when a statement starts running, so an empty log shows that opening the
    // cursor did not step it.
    EXPECT_TRUE(ranSQL.empty());
    EXPECT_EQ(cursor.next(), notes[0]);
    EXPECT_EQ(tessmoor::openTableCursor<Note>(connection).next().has_value(), true);
    auto packs = tessmoor::openPackCursor<UUID, std::string>(
        connection, notesInOrder()
                        .column(Note::tableDescription().columnReference("id"))
                        .column(Note::tableDescription().columnReference("title")));
    EXPECT_EQ(packs.next(), std::make_tuple(notes[0].id, notes[0].title));
}

}  // namespace
