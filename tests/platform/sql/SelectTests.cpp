/*
 * Tests sql::Select, which turns a table description and its clause lists into a SELECT fragment.
 * A fixture inserts six notes and four tags. Each case adds clauses to a fresh Select and compares
 * the rows SQLite returns, printing the debug SQL on failure. Other tests cover bound limit and
 * offset, the no-rows form, count, merging two Selects clause by clause, and a table-valued
 * function used as the source under an alias.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sql/Insert.h"
#include "platform/sql/OrderingTerm.h"
#include "platform/sql/Select.h"
#include "tests/platform/sql/Note.h"
#include "tests/platform/sql/TestDatabase.h"

namespace {

using sql::OrderingTerm;
using sql::QueryFragment;
using sql::Select;
using sqltest::kNull;
using sqltest::Note;
using sqltest::notes;
using sqltest::Row;

// The column name is quoted and qualified by the table, in the form "notesInfo"."cid" takes in the
// SQL checked below.
QueryFragment column(const char* name) {
    return notes().columnReference(name);
}

// Matches the tags table that SetUp creates; it has no primary key.
const sql::TableDescription kTags{
    .name = "tags",
    .columns = {{.name = "noteId", .kind = sql::ColumnKind::uuid},
                {.name = "tag", .kind = sql::ColumnKind::text}},
};

// Six notes, created one minute apart: alpha, bravo, charlie, delta, echo and a second bravo.
// Even ones have a rating (1, 2, 3), the third and sixth are pinned. Tags: alpha x, the first
// bravo x and y, delta y.
class SelectTest : public testing::Test {
protected:
    void SetUp() override {
        db.script(Note::createTableSQL());
        db.script("CREATE TABLE tags (noteId TEXT, tag TEXT)");
        // One Insert holds all six rows and runs once after the loop.
        sql::Insert insert(notes());
        const char* titles[] = {"alpha", "bravo", "charlie", "delta", "echo", "bravo"};
        for (int n = 1; n <= 6; ++n) {
            // all[i] is note n = i + 1. Even n carry a body and rating n * 0.5 (1, 2, 3), n = 3
            // and 6 are pinned, and createdAt grows with n.
            all.push_back(sqltest::makeNote(n, titles[n - 1]));
            insert.record(all.back());
        }
        db.run(insert.queryFragment());
        db.run(sql::Insert(kTags)
                   .values({all[0].id, "x"})
                   .values({all[1].id, "x"})
                   .values({all[1].id, "y"})
                   .values({all[3].id, "y"})
                   .queryFragment());
    }

    sqltest::TestDatabase db;
    std::vector<Note> all;
};

TEST_F(SelectTest, SelectsEveryColumnInDeclarationOrder) {
    // createdAt rises with n, so this order is insertion order. The generated titleLength must
    // come back equal to the size makeNote set.
    EXPECT_EQ(
        sqltest::decodeNotes(db.rows(Select(notes()).orderBy(column("createdAt")).queryFragment())),
        all);
}

TEST_F(SelectTest, ClausesNarrowGroupAndOrderTheRows) {
    const auto byCreation = OrderingTerm::ascending(column("createdAt"));
    struct Case {
        const char* name;
        std::function<void(Select&)> build;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"where with a bound value",
         [&](Select& s) {
             // The pinned notes are charlie (n = 3) and the second bravo (n = 6), in that creation
             // order.
             s.where(QueryFragment("\"isPinned\" = ").bind(true)).orderBy(byCreation);
         },
         {{"charlie"}, {"bravo"}}},
        {"where terms are each kept whole",
         [&](Select& s) {
             // The two where calls join as (rating > 1.5 OR isPinned) AND title <> 'bravo'. The
             // rating matches n = 4 and 6 and pinned matches n = 3 and 6; dropping bravo leaves
             // charlie and delta.
             s.where(QueryFragment("\"rating\" > ").bind(1.5).append(" OR \"isPinned\""))
                 .where(QueryFragment("\"title\" <> ").bind("bravo"))
                 .orderBy(byCreation);
         },
         {{"charlie"}, {"delta"}}},
        {"distinct",
         [&](Select& s) { s.distinct().orderBy(column("title")); },
         {{"alpha"}, {"bravo"}, {"charlie"}, {"delta"}, {"echo"}}},
        {"group by and having",
         [&](Select& s) {
             // The second bravo makes bravo the only title seen twice.
             s.column(QueryFragment("count(*)"))
                 .groupBy(column("title"))
                 .having(QueryFragment("count(*) > ").bind(1));
         },
         {{"bravo", 2}}},
        {"join",
         [&](Select& s) {
             // Tag y sits on the first bravo and on delta.
             s.join(kTags, QueryFragment("\"tags\".\"noteId\" = ").append(column("id")))
                 .where(QueryFragment("\"tags\".\"tag\" = ").bind("y"))
                 .orderBy(byCreation);
         },
         {{"bravo"}, {"delta"}}},
        {"left join",
         [&](Select& s) {
             // Neither pinned note has a tag, so the left join keeps both with a NULL tag column.
             s.join(kTags, QueryFragment("\"tags\".\"noteId\" = ").append(column("id")),
                    Select::JoinKind::left)
                 .column(kTags.columnReference("tag"))
                 .where(column("isPinned"))
                 .orderBy(byCreation);
         },
         {{"charlie", kNull}, {"bravo", kNull}}},
        {"limit and offset",
         [&](Select& s) { s.orderBy(byCreation).limit(2, 1); },
         {{"bravo"}, {"charlie"}}},
        {"limit set afterwards keeps the offset",
         [&](Select& s) { s.orderBy(byCreation).limit(10, 3).limit(1); },
         {{"delta"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Select select(notes());
        // title goes in before each case's own columns, so it is the first value of every row.
        select.column(column("title"));
        c.build(select);
        EXPECT_EQ(db.rows(select.queryFragment()), c.rows)
            << select.queryFragment().debugDescription();
    }
}

TEST_F(SelectTest, OrderingTermsPlaceDirectionAndNulls) {
    const QueryFragment rating = column("rating");
    struct Case {
        OrderingTerm term;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {OrderingTerm::descending(rating).nullsLast(),
         {{"bravo", 3.0}, {"delta", 2.0}, {"bravo", 1.0}, {"alpha", kNull}, {"charlie", kNull}}},
        {OrderingTerm::ascending(rating).nullsLast(),
         {{"bravo", 1.0}, {"delta", 2.0}, {"bravo", 3.0}, {"alpha", kNull}, {"charlie", kNull}}},
        {OrderingTerm::descending(rating).nullsFirst(),
         {{"alpha", kNull}, {"charlie", kNull}, {"echo", kNull}, {"bravo", 3.0}, {"delta", 2.0}}},
    };
    for (const auto& c : cases) {
        Select select(notes());
        // createdAt breaks ties among NULL ratings, and limit 5 drops the sixth row. So alpha
        // comes before charlie, and echo is cut when NULLs go last.
        select.column(column("title")).column(rating).orderBy(c.term).orderBy(column("createdAt"));
        select.limit(5);
        EXPECT_EQ(db.rows(select.queryFragment()), c.rows)
            << select.queryFragment().debugDescription();
    }
}

TEST_F(SelectTest, LimitAndOffsetAreBoundSoASingleRowFetchChangesOnlyBindings) {
    Select select(notes());
    select.orderBy(column("createdAt")).limit(10, 5);
    const QueryFragment page = select.queryFragment();
    // limit with one argument keeps the offset of 5.
    select.limit(1);
    const QueryFragment first = select.queryFragment();

    // Limit and offset are bound values, so the SQL text matches and only the bindings change to 1
    // and 5. An offset of 5 leaves just the sixth note.
    EXPECT_EQ(first.sql(), page.sql());
    EXPECT_EQ(first.bindings(), (std::vector<sql::QueryBinding>{1, 5}));
    EXPECT_EQ(select.offsetCount(), 5);
    EXPECT_EQ(sqltest::decodeNotes(db.rows(first)), std::vector<Note>{all[5]});
}

TEST_F(SelectTest, NoRowsFormRendersToEmptySql) {
    Select none(notes());
    // none() makes the Select render as empty SQL whatever clauses it has. count still gives a
    // single row of 0, and merging keeps it none from either side.
    none.where(column("isPinned")).none();
    EXPECT_TRUE(none.queryFragment().isEmpty());
    EXPECT_EQ(db.rows(none.count()), (std::vector<Row>{{0}}));
    EXPECT_TRUE(Select(notes()).merged(none).isNone());
    EXPECT_TRUE(none.merged(Select(notes())).queryFragment().isEmpty());
}

TEST_F(SelectTest, CountCountsTheRowsTheSelectReturns) {
    struct Case {
        const char* name;
        std::function<void(Select&)> build;
        std::int64_t count;
    };
    // Count honours the limit and offset: skipping five of six rows leaves one. The inner join
    // yields one row per tag, so four.
    const Case cases[] = {
        {"every row", [](Select&) {}, 6},
        {"where", [](Select& s) { s.where(column("isPinned")); }, 2},
        {"limit and offset", [](Select& s) { s.limit(2, 5); }, 1},
        {"distinct column", [](Select& s) { s.distinct().column(column("title")); }, 5},
        {"groups", [](Select& s) { s.column(column("title")).groupBy(column("title")); }, 5},
        {"join",
         [](Select& s) {
             s.join(kTags, QueryFragment("\"tags\".\"noteId\" = ").append(column("id")));
         },
         4},
        {"no rows", [](Select& s) { s.none(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Select select(notes());
        c.build(select);
        EXPECT_EQ(db.rows(select.count()), (std::vector<Row>{{c.count}}));
    }
}

TEST(SelectMerge, ConcatenatesListsDropsRepeatedTermsAndTakesTheRightLimit) {
    const QueryFragment pinned = column("isPinned");
    const QueryFragment rated = QueryFragment("\"rating\" > ").bind(1);
    const QueryFragment ratedHigher = QueryFragment("\"rating\" > ").bind(2);
    const QueryFragment join = QueryFragment("\"tags\"");
    const QueryFragment byTitle = column("title");
    // The descending term's fragment differs from the plain column, so it is not taken as a repeat
    // of byTitle.
    const QueryFragment byTitleDescending = OrderingTerm::descending(column("title")).fragment();

    Select left(notes());
    left.column(column("title"))
        .join(join, {})
        .where(pinned)
        .where(pinned)
        .where(rated)
        .orderBy(byTitle)
        .groupBy(byTitle)
        .limit(5, 2);
    Select right(notes());
    right.column(column("body"))
        .join(join, {})
        .where(rated)
        .where(ratedHigher)
        .orderBy(byTitle)
        .orderBy(byTitleDescending)
        .groupBy(byTitle)
        .having(pinned)
        .distinct();

    // Lists are concatenated left then right with repeats dropped, including the pinned term
    // repeated within left. Join clauses are kept twice, and right's distinct carries over. right
    // has no limit, so left's 5 and 2 stay.
    const Select merged = left.merged(right);
    EXPECT_EQ(merged.selectedColumns(), (std::vector{column("title"), column("body")}));
    EXPECT_EQ(merged.joinClauses(), (std::vector{left.joinClauses()[0], right.joinClauses()[0]}))
        << "joins are not deduplicated";
    EXPECT_EQ(merged.whereTerms(), (std::vector{pinned, rated, ratedHigher}));
    EXPECT_EQ(merged.orderByTerms(), (std::vector{byTitle, byTitleDescending}));
    EXPECT_EQ(merged.groupByTerms(), std::vector{byTitle});
    EXPECT_EQ(merged.havingTerms(), std::vector{pinned});
    EXPECT_TRUE(merged.isDistinct());
    EXPECT_FALSE(merged.isNone());
    EXPECT_EQ(merged.limitCount(), 5);
    EXPECT_EQ(merged.offsetCount(), 2);

    // Once right has a limit, it replaces left's limit and offset together, leaving no offset.
    right.limit(1);
    EXPECT_EQ(left.merged(right).limitCount(), 1);
    EXPECT_EQ(left.merged(right).offsetCount(), std::nullopt);

    // Selects over different tables cannot merge.
    EXPECT_THROW(left.merged(Select(kTags)), std::invalid_argument);
}

TEST_F(SelectTest, MergedSelectRunsWithBothSidesClauses) {
    // Every column plus a grouping value, ordered by that value first: the shape of a
    // sectioned fetch.
    Select sections(notes());
    for (const auto& reference : notes().columnReferences()) sections.column(reference);
    sections.column(column("isPinned")).orderBy(column("isPinned"));
    Select given(notes());
    given.where(QueryFragment("\"rating\" IS NOT NULL")).orderBy(column("createdAt")).limit(2);

    std::vector<std::pair<std::string, bool>> rows;
    // The merged select orders by isPinned, then createdAt, under given's where and limit. The
    // rated notes are the first bravo, delta and the pinned second bravo. The unpinned ones come
    // first, so the limit of 2 keeps those two.
    for (const auto& row : db.rows(sections.merged(given).queryFragment())) {
        sqltest::RowDecoder decoder(row);
        const Note note = sql::decode<Note>(decoder);
        // decode<Note> consumes the first seven columns, leaving the repeated isPinned for
        // decode<bool>.
        rows.emplace_back(note.title, sql::decode<bool>(decoder));
    }
    EXPECT_EQ(rows,
              (std::vector<std::pair<std::string, bool>>{{"bravo", false}, {"delta", false}}));
}

// The columns of the notes table as SQLite's table-info function gives them, read under an
// alias, in the main schema or in none.
sql::TableDescription notesTableInfo(std::optional<std::string> schema) {
    // fromText is written into FROM in place of the table name, and the alias names the source in
    // column references.
    return {.name = "tableInfos",
            .schema = std::move(schema),
            .columns = {{.name = "cid", .kind = sql::ColumnKind::int64},
                        {.name = "name", .kind = sql::ColumnKind::text}},
            .alias = "notesInfo",
            .fromText = "pragma_table_info('notes')"};
}

TEST_F(SelectTest, ATableValuedFunctionStandsInFromAsWrittenAndGoesByItsAlias) {
    Select bare(notesTableInfo(std::nullopt));
    bare.where(bare.table().columnReference("cid").append(" = ").bind(1));
    // The source text appears unquoted, followed by AS and the quoted alias, and each where term
    // is parenthesized.
    EXPECT_EQ(bare.queryFragment().sql(),
              "SELECT \"notesInfo\".\"cid\", \"notesInfo\".\"name\" FROM "
              "pragma_table_info('notes') AS \"notesInfo\" WHERE (\"notesInfo\".\"cid\" = ?)");

    for (const auto& schema : {std::optional<std::string>(), std::optional<std::string>("main")}) {
        SCOPED_TRACE(schema.value_or("no schema"));
        const auto info = notesTableInfo(schema);
        Select select(info);
        select.where(info.columnReference("cid").append(" = ").bind(1));
        // Joined with itself under another alias: each side keeps its own references.
        auto other = info;
        other.alias = "otherInfo";
        select.join(other,
                    info.columnReference("cid").append(" = ").append(other.columnReference("cid")));
        // cid 1 is the second notes column, title. Joining on equal cid gives one row, and only
        // info's own two columns are selected.
        EXPECT_EQ(db.rows(select.queryFragment()), (std::vector<Row>{{1, "title"}}));
        // Another alias counts as another source, so the merge is refused.
        EXPECT_THROW(select.merged(Select(other)), std::invalid_argument);
    }
}

}  // namespace
