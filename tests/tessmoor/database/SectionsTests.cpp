/*
 * Checks how grouped rows become named sections and how a sectioned SELECT is built and fetched.
 * The first tests feed (element, name) pairs to ResultsSectionCollection. A section's range covers
 * the run where its name first appears, and overflow holds the later entries that share that name.
 * The Sectioning tests build a section expression from a column or ordering term, then check the
 * SQL that sectionedStatement writes. The SectionedFetch fixture runs those statements against a
 * seeded items table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DatabaseQueue.h"
#include "platform/sql/OrderingTerm.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/ResultsSectionCollection.h"
#include "tessmoor/database/Sectioning.h"
#include "tests/tessmoor/database/Item.h"

using namespace tessmoor;
using databasetest::Item;

namespace {

using Name = std::optional<std::string>;
using Collection = ResultsSectionCollection<int, Name>;

// Hands the rows to Collection::grouping one pair per call and returns nullopt once every row is
// given; next is the index of the row to hand out next.
Collection grouped(const std::vector<std::pair<int, Name>>& rows) {
    std::size_t next = 0;
    return Collection::grouping([&]() -> std::optional<std::pair<int, Name>> {
        if (next == rows.size()) return std::nullopt;
        return rows[next++];
    });
}

// Expected layout of one section: lower and upper bound its first run of positions in the
// collection, overflow lists its later entries outside that run, and elements lists all its values
// in order.
struct SectionShape {
    Name name;
    std::int64_t lower;
    std::int64_t upper;
    std::vector<std::int64_t> overflow;
    std::vector<int> elements;
};

void expectShape(const Collection& collection, const std::vector<SectionShape>& expected) {
    // An assert rather than an expect, so the loop below never indexes a section the collection
    // lacks.
    ASSERT_EQ(collection.count(), static_cast<std::int64_t>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto section = collection[static_cast<std::int64_t>(i)];
        // Labels any failure with the section's name; a null name shows as "(none)".
        SCOPED_TRACE(expected[i].name.value_or("(none)"));
        EXPECT_EQ(section.name(), expected[i].name);
        EXPECT_EQ(section.range().lowerBound, expected[i].lower);
        EXPECT_EQ(section.range().upperBound, expected[i].upper);
        EXPECT_EQ(section.overflow(), expected[i].overflow);
        EXPECT_EQ(section.elements(), expected[i].elements);
    }
}

TEST(ResultsSectionCollection, GroupsByFirstAppearanceWithLaterRowsInOverflow) {
    // Worked case: X starts a run at 0..1, giving range [0,2), and X at 3 goes to overflow. Y runs
    // [2,3) with 5 in overflow, and Z runs [4,5).
    const auto collection = grouped({{0, "X"}, {1, "X"}, {2, "Y"}, {3, "X"}, {4, "Z"}, {5, "Y"}});
    EXPECT_EQ(collection.elements(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    expectShape(collection,
                {{"X", 0, 2, {3}, {0, 1, 3}}, {"Y", 2, 3, {5}, {2, 5}}, {"Z", 4, 5, {}, {4}}});
    EXPECT_EQ(collection.sectionNames(), (std::vector<Name>{"X", "Y", "Z"}));
    EXPECT_EQ(collection.indexOfSection("Y"), 1);
    EXPECT_TRUE(collection.containsSection("Z"));
    EXPECT_FALSE(collection.sectionNamed("W").has_value());
    // The count includes overflow entries: 0, 1 and 3 make 3.
    EXPECT_EQ(collection.sectionNamed("X")->count(), 3);
}

TEST(ResultsSectionCollection, EdgeShapes) {
    expectShape(grouped({}), {});
    // The range counts positions, not values, so elements 7, 8 and 9 give [0,3).
    expectShape(grouped({{7, "A"}, {8, "A"}, {9, "A"}}), {{"A", 0, 3, {}, {7, 8, 9}}});
    // A section that comes back twice keeps every later row in overflow, even in a run.
    expectShape(grouped({{0, std::nullopt}, {1, "B"}, {2, std::nullopt}, {3, std::nullopt}}),
                {{std::nullopt, 0, 1, {2, 3}, {0, 2, 3}}, {"B", 1, 2, {}, {1}}});
    expectShape(Collection::single({1, 2, 3}, std::nullopt), {{std::nullopt, 0, 3, {}, {1, 2, 3}}});
    // A single section over no rows still yields an empty collection, even with a name.
    EXPECT_TRUE(Collection::single({}, "A").empty());
}

TEST(ResultsSectionCollection, SectionsCompareByNameAndRowsWhereverTheyLie) {
    // Row 2 lands in A's overflow here but in A's run in together; equality ignores that
    // difference.
    const auto interrupted = grouped({{1, "A"}, {5, "B"}, {2, "A"}});
    const auto together = grouped({{1, "A"}, {2, "A"}, {5, "B"}});
    EXPECT_EQ(interrupted[0], together[0]);
    EXPECT_EQ(interrupted, together);
    // Sections differ by name alone or by row count alone.
    EXPECT_NE(grouped({{1, "A"}}), grouped({{1, "B"}}));
    EXPECT_NE(grouped({{1, "A"}}), grouped({{1, "A"}, {2, "A"}}));
}

TEST(Sectioning, BuilderRules) {
    const auto column = Item::tableDescription().columnReference("name");
    const auto descending = sql::OrderingTerm::descending(column).nullsLast();
    const auto fromColumn = SectionBuilder::buildExpression(column);
    const auto fromTerm = SectionBuilder::buildExpression(descending);
    // A bare column serves both as the selected value and as the ordering.
    EXPECT_EQ(fromColumn->select, column);
    EXPECT_EQ(fromColumn->order, column);
    // From an ordering term, only the underlying column is selected, while the order keeps its
    // direction and null placement.
    EXPECT_EQ(fromTerm->select, column);
    EXPECT_EQ(fromTerm->order.sql(), "\"items\".\"name\" DESC NULLS LAST");
    EXPECT_NE(fromColumn, fromTerm);
    // columnSectioning applied to the table matches building from the column directly, down to the
    // hash.
    EXPECT_EQ(fromColumn, columnSectioning("name")(Item::tableDescription()));
    EXPECT_EQ(fromColumn->hash(), columnSectioning("name")(Item::tableDescription())->hash());
    EXPECT_EQ(SectionBuilder::buildOptional(std::nullopt), std::nullopt);
    EXPECT_EQ(SectionBuilder::buildBlock(fromTerm), fromTerm);
}

TEST(Sectioning, TheSectionedStatementOfAllRowsByOneColumn) {
    const auto sectioning = *columnSectioning("name")(Item::tableDescription());
    const auto statement = sectionedStatement(
        sql::Select(Item::tableDescription())
            .orderBy(
                sql::OrderingTerm::descending(Item::tableDescription().columnReference("rank"))),
        sectioning);
    // The section column is appended after the table's columns and sorts first, ahead of the
    // select's own rank ordering.
    EXPECT_EQ(statement.sql(),
              "SELECT \"items\".\"id\", \"items\".\"name\", \"items\".\"rank\", \"items\".\"name\" "
              "FROM \"items\" ORDER BY \"items\".\"name\", \"items\".\"rank\" DESC");
}

TEST(Sectioning, AnOrderingTermEqualToTheSectionTermAppearsOnce) {
    const auto& table = Item::tableDescription();
    const auto sectioning = *columnSectioning("name")(table);
    // A plain name term already in the ordering is moved to the front once instead of appearing
    // twice.
    const auto same = sectionedStatement(sql::Select(table)
                                             .orderBy(table.columnReference("rank"))
                                             .orderBy(table.columnReference("name")),
                                         sectioning);
    EXPECT_TRUE(same.sql().ends_with("ORDER BY \"items\".\"name\", \"items\".\"rank\""))
        << same.sql();
    // An explicit ASC term on name is a different term from the section's bare column, so both
    // stay.
    const auto directed = sectionedStatement(
        sql::Select(table).orderBy(sql::OrderingTerm::ascending(table.columnReference("name"))),
        sectioning);
    EXPECT_TRUE(directed.sql().ends_with("ORDER BY \"items\".\"name\", \"items\".\"name\" ASC"))
        << directed.sql();
}

TEST(Sectioning, ASelectWithColumnsOfItsOwnKeepsThemAndItsLimit) {
    const auto& table = Item::tableDescription();
    const auto statement =
        sectionedStatement(sql::Select(table).column(table.columnReference("rank")).limit(2, 1),
                           *columnSectioning("name")(table));
    // Explicit columns are kept with the section column added after them, and the limit stays as
    // bound placeholders.
    EXPECT_EQ(statement.sql(),
              "SELECT \"items\".\"rank\", \"items\".\"name\" FROM \"items\" ORDER BY "
              "\"items\".\"name\" LIMIT ? OFFSET ?");
}

class SectionedFetch : public testing::Test {
protected:
    void SetUp() override {
        database->write([](db::Database& db) {
            db.execute(Item::kCreateTable);
            // Ids 1 and 4 share 'X', and id 3 has a NULL name, so it forms its own section.
            db.execute(
                "INSERT INTO items VALUES (1, 'X', 10), (2, 'Y', 20), (3, NULL, 30), "
                "(4, 'X', 40), (5, 'O''Brien\"; DROP TABLE items; --', 50)");
        });
    }

    std::shared_ptr<db::DatabaseQueue> database = std::make_shared<db::DatabaseQueue>();
};

TEST_F(SectionedFetch, NamesAreValuesAndNullIsASectionOfItsOwn) {
    const auto statement =
        sectionedStatement(sql::Select(Item::tableDescription())
                               .orderBy(Item::tableDescription().columnReference("id")),
                           *columnSectioning("name")(Item::tableDescription()));
    const auto sections = database->read([&](db::Database& db) {
        return FetchAllSectionedStatementValueRequest<Item>{{statement}}.fetch(db);
    });
    // NULL sorts first; the odd name is only a name.
    EXPECT_EQ(sections.sectionNames(),
              (std::vector<Name>{std::nullopt, "O'Brien\"; DROP TABLE items; --", "X", "Y"}));
    // Ids 1 and 4.
    EXPECT_EQ(sections.sectionNamed("X")->count(), 2);
    EXPECT_EQ(sections.elements().size(), 5u);
}

TEST_F(SectionedFetch, RequestsCompareByTheirStatementsBindings) {
    const auto& table = Item::tableDescription();
    const auto sectioning = *columnSectioning("name")(table);
    // Every request has the same SQL text, so only the bound rank can tell two of them apart.
    const auto make = [&](std::int64_t rank) {
        return FetchAllSectionedStatementValueRequest<Item>{{sectionedStatement(
            sql::Select(table).where(table.columnReference("rank").append(" > ").bind(rank)),
            sectioning)}};
    };
    EXPECT_EQ(make(1), make(1));
    EXPECT_EQ(make(1).hash(), make(1).hash());
    EXPECT_NE(make(1), make(2));
}

TEST_F(SectionedFetch, AStepErrorKeepsNothingPartial) {
    // Row 6 stores NULL in rank. With it present, the fetch is expected to throw instead of
    // returning the sections decoded so far.
    database->write(
        [](db::Database& db) { db.execute("INSERT INTO items VALUES (6, 'Z', NULL)"); });
    const auto statement =
        sectionedStatement(sql::Select(Item::tableDescription())
                               .orderBy(Item::tableDescription().columnReference("id")),
                           *columnSectioning("name")(Item::tableDescription()));
    EXPECT_THROW(database->read([&](db::Database& db) {
        return FetchAllSectionedStatementValueRequest<Item>{{statement}}.fetch(db);
    }),
                 QueryCursor::DecodingError);
}

}  // namespace
