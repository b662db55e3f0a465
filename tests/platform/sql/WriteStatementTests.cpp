/*
 * Tests the Insert, Update and Delete builders by running their rendered fragments in a
 * TestDatabase that holds the note table. Each test then reads the rows back in createdAt order
 * and compares them with Note values. The fixture gives every test a fresh database. The conflict
 * cases run inside a savepoint that is rolled back after each case, so every case starts from the
 * same single stored row. Two fixture-free tests check that the builders throw invalid_argument
 * for rows and names that do not fit a table, and that they render certain statements to the exact
 * expected text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sql/Assignment.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Select.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Update.h"
#include "tests/platform/sql/Note.h"
#include "tests/platform/sql/TestDatabase.h"

namespace {

using sql::Assignment;
using sql::Delete;
using sql::Insert;
using sql::QueryFragment;
using sql::Select;
using sql::Update;
using sqltest::kNull;
using sqltest::Note;
using sqltest::notes;
using sqltest::Row;

// Checks at compile time that every builder and the raw fragment satisfy the Statement concept.
static_assert(sql::Statement<Select> && sql::Statement<Insert> && sql::Statement<Update> &&
              sql::Statement<Delete> && sql::Statement<QueryFragment>);

class WriteStatementTest : public testing::Test {
protected:
    // The fixture's TestDatabase is built anew for each test, so each test starts with an empty
    // note table.
    void SetUp() override { db.script(Note::createTableSQL()); }

    // Ordering by createdAt makes comparisons independent of SQLite's row order; the table
    // parameter lets the same read target the schema-qualified copy.
    std::vector<Note> stored(const sql::TableDescription& table = notes()) {
        return sqltest::decodeNotes(
            db.rows(Select(table).orderBy(table.columnReference("createdAt")).queryFragment()));
    }

    sqltest::TestDatabase db;
};

TEST_F(WriteStatementTest, InsertWritesRecordsWithoutTheirGeneratedColumns) {
    Note first = sqltest::makeNote(1, "first");
    Note second = sqltest::makeNote(2, "second");
    // titleLength is generated by the table, so 99 would only show up if the insert had written
    // it.
    first.titleLength = second.titleLength = 99;  // SQLite computes it

    Insert insert(notes());
    // The default column list leaves out the generated titleLength column, because SQLite refuses
    // explicit values for generated columns.
    EXPECT_EQ(insert.columns(),
              (std::vector<std::string>{"id", "title", "body", "createdAt", "rating", "isPinned"}));
    db.run(insert.record(first).record(second).queryFragment());

    // These are the generated lengths of "first" (5 characters) and "second" (6 characters).
    first.titleLength = 5;
    second.titleLength = 6;
    EXPECT_EQ(stored(), (std::vector<Note>{first, second}));
}

TEST_F(WriteStatementTest, InsertWithoutRowsChangesNothing) {
    // An Insert without records and an Update without assignments both render empty fragments,
    // which TestDatabase runs as nothing.
    EXPECT_TRUE(Insert(notes()).queryFragment().isEmpty());
    EXPECT_TRUE(Update(notes()).where(QueryFragment("1")).queryFragment().isEmpty());
}

TEST_F(WriteStatementTest, ConflictClauseDecidesWhatHappensToTheStoredRow) {
    const Note original = sqltest::makeNote(1, "alpha");
    db.run(Insert(notes()).record(original).queryFragment());
    Note incoming = sqltest::makeNote(1, "changed");
    incoming.rating = 9;

    const std::vector<std::string> nonKey{"title", "body", "createdAt", "rating", "isPinned"};
    // after is the whole table read as title and rating; the original row's rating reads as NULL.
    struct Case {
        const char* name;
        std::function<void(Insert&)> conflict;
        std::vector<Row> after;  // title, rating
    };
    const Case cases[] = {
        {"update one column from the excluded row",
         [](Insert& i) { i.onConflictDoUpdate({"id"}, {Assignment::fromExcluded("title")}); },
         {{"changed", kNull}}},
        {"update every other column",
         [&](Insert& i) { i.onConflictDoUpdate({"id"}, sql::excludedAssignments(nonKey)); },
         {{"changed", 9.0}}},
        {"update with an expression that binds values",
         [](Insert& i) {
             // The title becomes the stored title, a bound " & " and the incoming title joined
             // together ("alpha" || " & " || "changed" gives "alpha & changed"), and the rating
             // binds 4.5 directly.
             i.onConflictDoUpdate(
                 {"id"},
                 {{"title",
                   QueryFragment("\"title\" || ").bind(" & ").append(" || \"excluded\".\"title\"")},
                  {"rating", QueryFragment::bound(4.5)}});
         },
         {{"alpha & changed", 4.5}}},
        {"do nothing on the key",
         [](Insert& i) { i.onConflictDoNothing({"id"}); },
         {{"alpha", kNull}}},
        {"do nothing on any conflict",
         [](Insert& i) { i.onConflictDoNothing(); },
         {{"alpha", kNull}}},
        {"update without assignments keeps the row",
         [](Insert& i) { i.onConflictDoUpdate({"id"}, {}); },
         {{"alpha", kNull}}},
    };
    // Each case runs inside a savepoint that is rolled back, so the next case again finds only the
    // original row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.script("SAVEPOINT s");
        Insert insert(notes());
        insert.record(incoming);
        c.conflict(insert);
        db.run(insert.queryFragment());
        // The rating comes back as the real 9.0, so the expected binding in that case is a double.
        EXPECT_EQ(db.rows(QueryFragment("SELECT title, rating FROM notes")), c.after);
        db.script("ROLLBACK TO s; RELEASE s");
    }
    // After the loop only the original row is left, so a plain insert of the same id conflicts on
    // the key.
    EXPECT_THROW(db.run(Insert(notes()).record(incoming).queryFragment()), std::runtime_error)
        << "without a conflict clause the key conflict is an error";
}

TEST_F(WriteStatementTest, InsertOfExpressionsAndReturning) {
    // Only the generated id is used; every other column comes from the expressions below.
    const auto id = sqltest::makeNote(7, "").id;
    // Column values are expressions (upper() with a bound argument and a literal date text).
    // isPinned is not listed, so its default applies, and RETURNING reads the row back.
    const QueryFragment insert =
        Insert(notes(), {"id", "title", "createdAt"})
            .values({QueryFragment::bound(id), QueryFragment("upper(").bind("seven").append(")"),
                     QueryFragment("'2024-03-05 07:08:09'")})
            .returning({notes().columnReference("title"), notes().columnReference("titleLength")})
            .queryFragment();
    // The generated length is computed from the inserted "SEVEN" (5 characters) and is visible in
    // the same statement's RETURNING.
    EXPECT_EQ(db.rows(insert), (std::vector<Row>{{"SEVEN", 5}}));
    EXPECT_EQ(stored().at(0).isPinned, false) << "the column default applies";
}

TEST_F(WriteStatementTest, UpdateAndDeleteChangeTheRowsTheirConditionsSelect) {
    std::vector<Note> all;
    Insert insert(notes());
    // all holds the notes in the order stored() is expected to return them.
    for (int n = 1; n <= 4; ++n)
        insert.record(all.emplace_back(sqltest::makeNote(n, "n" + std::to_string(n))));
    db.run(insert.queryFragment());

    // Both where calls must hold: the title is n1 or n2, and the body is not NULL. Only n2 is
    // returned, and its isPinned is flipped by an expression rather than a bound value.
    const std::vector<Row> returned = db.rows(
        Update(notes())
            .set("rating", 7.5)
            .set("isPinned", QueryFragment("NOT \"isPinned\""))
            .where(QueryFragment("\"title\" IN (").bind("n1").append(", ").bind("n2").append(")"))
            .where(QueryFragment("\"body\" IS NOT NULL"))
            .returning({notes().columnReference("title")})
            .queryFragment());
    EXPECT_EQ(returned, std::vector<Row>{{"n2"}});
    all[1].rating = 7.5;
    all[1].isPinned = !all[1].isPinned;
    EXPECT_EQ(stored(), all);

    // A bound condition selects by rating; the expectation shows that only the first and third
    // notes survive.
    db.run(Delete(notes()).where(QueryFragment("\"rating\" > ").bind(1.5)).queryFragment());
    EXPECT_EQ(stored(), (std::vector<Note>{all[0], all[2]}));
    // A Delete without a condition removes every row.
    db.run(Delete(notes()).queryFragment());
    EXPECT_TRUE(stored().empty());
}

TEST_F(WriteStatementTest, SchemaQualifiedTableIsTheOnlyOneTouched) {
    // The second database's name contains a space, so the builders must quote the schema to reach
    // it.
    db.script("ATTACH ':memory:' AS \"other db\"");
    db.script(Note::createTableSQL("other db"));
    // Same description, qualified by the attached schema.
    sql::TableDescription other = notes();
    other.schema = "other db";

    const Note mainNote = sqltest::makeNote(1, "main");
    db.run(Insert(notes()).record(mainNote).queryFragment());
    Note otherNote = sqltest::makeNote(1, "other");
    // tableRow takes one binding per table column in table order, taken here from the note itself.
    db.run(Insert(other).tableRow(otherNote.bindings()).queryFragment());
    EXPECT_EQ(stored(other), std::vector<Note>{otherNote});

    db.run(Update(other).set("title", "renamed").queryFragment());
    otherNote.title = "renamed";
    // "renamed" has 7 characters, so the generated length becomes 7.
    otherNote.titleLength = 7;
    EXPECT_EQ(stored(other), std::vector<Note>{otherNote});
    db.run(Delete(other).queryFragment());
    EXPECT_TRUE(stored(other).empty());
    // The row in the main table is untouched by the update and delete on the other schema.
    EXPECT_EQ(stored(), std::vector<Note>{mainNote});
}

// Each case must throw invalid_argument while the statement is being built, before any SQL runs,
// so no database is needed.
TEST(WriteStatements, RefuseRowsAndNamesThatDoNotFitTheTable) {
    const sql::TableDescription tags{.name = "tags", .columns = {{.name = "tag"}}};
    struct Case {
        const char* name;
        std::function<void()> build;
    };
    const Case cases[] = {
        {"too few values",
         [] {
             // Two values against the six insertable note columns.
             Insert(notes()).values({1, 2});
         }},
        {"too many expressions",
         [] {
             // One named column, but two expressions.
             Insert(notes(), {"id"}).values(std::vector{QueryFragment("1"), QueryFragment("2")});
         }},
        {"unknown insert column",
         [] {
             // A column the note table does not have.
             Insert(notes(), {"id", "colour"});
         }},
        {"generated insert column",
         [] {
             // A generated column cannot be named as an insert target.
             Insert(notes(), {"id", "titleLength"});
         }},
        {"no insert column", [] { Insert(notes(), {}); }},
        {"a table row of another width", [] { Insert(notes()).tableRow({1}); }},
        {"a record of another table", [&] { Insert(tags).record(sqltest::makeNote(1, "x")); }},
        {"unknown update column", [] { Update(notes()).set("colour", "red"); }},
        {"unknown column reference", [] { notes().columnReference("colour"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.build(), std::invalid_argument);
    }
}

// Statements whose exact text the system fixes elsewhere (stored triggers, the row upsert of a
// fetched record): the builders render them to the letter.
TEST(WriteStatements, RenderTheSystemsFixedTexts) {
    // A description with column names only is enough to render statements.
    const auto table = [](const char* name, std::vector<const char*> columns) {
        sql::TableDescription description{.name = name};
        for (const char* column : columns) description.columns.push_back({.name = column});
        return description;
    };
    const auto lockEvents =
        table("lockEvents", {"id", "deviceName", "localUser", "state", "occurredAt"});
    const auto macSessions = table("macSessions", {"id", "deviceName", "localUser", "state",
                                                   "updatedAt", "heartbeatAt", "helperVersion"});
    const auto metadata = table("tessmoor_icloud_metadata",
                                {"recordPrimaryKey", "recordType", "zoneName", "ownerName",
                                 "parentRecordPrimaryKey", "parentRecordType", "_isDeleted"});
    // A raw condition shared by the update and delete cases; the expected texts show the builders
    // wrapping a where condition in one more pair of parentheses.
    const QueryFragment metadataOfOldRow(
        "((\"tessmoor_icloud_metadata\".\"recordPrimaryKey\") = (\"old\".\"id\")) AND "
        "((\"tessmoor_icloud_metadata\".\"recordType\") = ('lockEvents'))");
    const std::vector<std::string> sessionColumns{"deviceName", "localUser",   "state",
                                                  "updatedAt",  "heartbeatAt", "helperVersion"};

    struct Case {
        QueryFragment statement;
        const char* text;
    };
    // Plain values render as placeholders, so seven values give seven question marks; bound
    // expressions such as "new"."id" render inline.
    const Case cases[] = {
        {Insert(macSessions)
             .values({1, 2, 3, 4, 5, 6, 7})
             .onConflictDoUpdate({"id"}, sql::excludedAssignments(sessionColumns))
             .queryFragment(),
         "INSERT INTO \"macSessions\" (\"id\", \"deviceName\", \"localUser\", \"state\", "
         "\"updatedAt\", "
         "\"heartbeatAt\", \"helperVersion\") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(\"id\") DO "
         "UPDATE "
         "SET \"deviceName\" = \"excluded\".\"deviceName\", \"localUser\" = "
         "\"excluded\".\"localUser\", "
         "\"state\" = \"excluded\".\"state\", \"updatedAt\" = \"excluded\".\"updatedAt\", "
         "\"heartbeatAt\" = "
         "\"excluded\".\"heartbeatAt\", \"helperVersion\" = \"excluded\".\"helperVersion\""},
        {Insert(metadata, {"recordPrimaryKey", "recordType", "zoneName", "ownerName",
                           "parentRecordPrimaryKey", "parentRecordType"})
             .values(
                 std::vector{QueryFragment("\"new\".\"id\""), QueryFragment("'lockEvents'"),
                             QueryFragment("coalesce(\"tessmoor_icloud_currentZoneName\"(), 'z')"),
                             QueryFragment("coalesce(\"tessmoor_icloud_currentOwnerName\"(), 'o')"),
                             QueryFragment("NULL"), QueryFragment("NULL")})
             .onConflictDoNothing()
             .queryFragment(),
         "INSERT INTO \"tessmoor_icloud_metadata\" (\"recordPrimaryKey\", \"recordType\", "
         "\"zoneName\", "
         "\"ownerName\", \"parentRecordPrimaryKey\", \"parentRecordType\") VALUES (\"new\".\"id\", "
         "'lockEvents', coalesce(\"tessmoor_icloud_currentZoneName\"(), 'z'), "
         "coalesce(\"tessmoor_icloud_currentOwnerName\"(), 'o'), NULL, NULL) ON CONFLICT DO "
         "NOTHING"},
        {Update(metadata)
             .set("_isDeleted", QueryFragment("1"))
             .where(metadataOfOldRow)
             .queryFragment(),
         "UPDATE \"tessmoor_icloud_metadata\" SET \"_isDeleted\" = 1 WHERE "
         "(((\"tessmoor_icloud_metadata\".\"recordPrimaryKey\") = (\"old\".\"id\")) AND "
         "((\"tessmoor_icloud_metadata\".\"recordType\") = ('lockEvents')))"},
        {Delete(metadata).where(metadataOfOldRow).queryFragment(),
         "DELETE FROM \"tessmoor_icloud_metadata\" WHERE "
         "(((\"tessmoor_icloud_metadata\".\"recordPrimaryKey\") = (\"old\".\"id\")) AND "
         "((\"tessmoor_icloud_metadata\".\"recordType\") = ('lockEvents')))"},
        {Update(lockEvents).set("id", QueryFragment("\"id\"")).queryFragment(),
         "UPDATE \"lockEvents\" SET \"id\" = \"id\""},
        {Delete(lockEvents).queryFragment(), "DELETE FROM \"lockEvents\""},
    };
    // Only the rendered text is compared; bindings are not checked.
    for (const auto& c : cases) EXPECT_EQ(c.statement.sql(), c.text);
}

}  // namespace
