/*
 * Tests sql::QueryFragment, SQL text with ? placeholders and one binding for each. However the
 * pieces are joined with append, bind, +, += or joined, the bindings stay in placeholder order. It
 * also covers equality and hashing, the debug form with bindings inlined, conjunction and the
 * quoting helpers. Several fragments run on SQLite to show the text is what the database receives.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/sql/Conjunction.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Quoting.h"
#include "tests/platform/sql/TestDatabase.h"

namespace {

using sql::QueryBinding;
using sql::QueryFragment;
using sqltest::Row;
using sqltest::TestDatabase;

TEST(QueryFragment, BindingsFollowTheirPlaceholdersHoweverThePiecesWereJoined) {
    QueryFragment first = QueryFragment("SELECT ").bind(1).append(", ");
    QueryFragment second = QueryFragment::bound("two").append(" || ").bind("!");
    QueryFragment third = QueryFragment::joined(
        std::vector{QueryFragment::bound(3.5), QueryFragment("'?'"), QueryFragment::bound(true)},
        ", ");
    QueryFragment statement = first + second;
    statement += QueryFragment(", ");
    statement.append(third);

    // Bindings come out in text order across all three pieces; the '?' inside a SQL literal takes
    // no binding.
    EXPECT_EQ(statement.bindings(), (std::vector<QueryBinding>{1, "two", "!", 3.5, true}));
    TestDatabase db;
    // 'two' || '!' yields 'two!', the literal '?' comes back as text, and true comes back as 1.
    EXPECT_EQ(db.rows(statement), (std::vector<Row>{{1, "two!", 3.5, "?", 1}}));
}

TEST(QueryFragment, AppendingToItselfRepeatsTextAndBindings) {
    QueryFragment values = QueryFragment::bound(1).append(", ");
    // Appending itself doubles both the text and the bindings, giving '?, ?, ' with 1, 1. The next
    // bound 2 then gives three columns: 1, 1, 2.
    values.append(values);
    values.append(QueryFragment::bound(2));
    TestDatabase db;
    EXPECT_EQ(db.rows(QueryFragment("SELECT ").append(values)), (std::vector<Row>{{1, 1, 2}}));
}

TEST(QueryFragment, JoinedPutsTheSeparatorBetweenFragmentsOnly) {
    const QueryFragment a("a"), b = QueryFragment::bound(2), c("c");
    struct Case {
        std::vector<QueryFragment> parts;
        QueryFragment joined;
    };
    // No parts give the empty fragment, and one part comes back alone. Three parts equal a, then a
    // bound 2, then c, with the separator only between them.
    const Case cases[] = {
        {{}, QueryFragment()},
        {{a}, a},
        {{a, b, c}, QueryFragment("a, ").bind(2).append(", c")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryFragment::joined(c.parts, ", "), c.joined) << c.joined.debugDescription();
    }
}

TEST(QueryFragment, EqualityAndHashBySqlTextAndBindings) {
    struct Case {
        const char* name;
        QueryFragment a;
        QueryFragment b;
        bool equal;
    };
    // Text is compared as a whole, not by pieces. A binding's kind counts, so 1 and 1u differ, and
    // a bare "?" differs from a bound NULL. The default fragment equals the empty text.
    const Case cases[] = {
        {"same text in other pieces", QueryFragment("\"a\" = ").bind(1),
         QueryFragment("\"a\"").append(" = ").append(QueryFragment::bound(1)), true},
        {"another binding", QueryFragment("\"a\" = ").bind(1), QueryFragment("\"a\" = ").bind(2),
         false},
        {"same value, other kind", QueryFragment("\"a\" = ").bind(1),
         QueryFragment("\"a\" = ").bind(1u), false},
        {"other text", QueryFragment("\"a\" = ").bind(1), QueryFragment("\"b\" = ").bind(1), false},
        {"placeholder text without its binding", QueryFragment("?"),
         QueryFragment::bound(QueryBinding()), false},
        {"empty", QueryFragment(), QueryFragment(""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        if (c.equal) {
            EXPECT_EQ(std::hash<QueryFragment>{}(c.a), std::hash<QueryFragment>{}(c.b));
        }
    }
}

TEST(QueryFragment, DebugFormInlinesEachBindingAtItsPlaceholder) {
    const QueryFragment fragment = QueryFragment("SELECT '?', ")
                                       .bind("it's")
                                       .append(" WHERE x IN (")
                                       .bind(1)
                                       .append(", ")
                                       .bind(QueryBinding())
                                       .append(")");
    // The '?' in the literal is left alone; the three placeholders take 'it''s', 1 and NULL in
    // order.
    EXPECT_EQ(fragment.debugDescription(), "SELECT '?', 'it''s' WHERE x IN (1, NULL)");
}

TEST(QueryFragment, ConjunctionKeepsEachPredicateWhole) {
    TestDatabase db;
    db.script("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3), (4)");
    // Without the parentheses, "x = 1 OR x = 4 AND x > 2" would keep 1.
    const std::vector predicates{QueryFragment("x = 1 OR x = 4"), QueryFragment("x > ").bind(2)};
    const QueryFragment select =
        QueryFragment("SELECT x FROM t WHERE ").append(sql::conjunction(predicates));
    EXPECT_EQ(db.rows(select), (std::vector<Row>{{4}}));
    EXPECT_TRUE(sql::conjunction({}).isEmpty());
}

TEST(Quoting, DoublesTheQuoteCharacter) {
    struct Case {
        const char* text;
        const char* identifier;
        const char* literal;
    };
    // Identifiers double only the double quote and literals double only the single quote; empty
    // text still gets its pair of quotes.
    const Case cases[] = {
        {"lockEvents", "\"lockEvents\"", "'lockEvents'"},
        {"", "\"\"", "''"},
        {"we\"ird", "\"we\"\"ird\"", "'we\"ird'"},
        {"it's", "\"it's\"", "'it''s'"},
        {"\"\"", "\"\"\"\"\"\"", "'\"\"'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql::quoteIdentifier(c.text), c.identifier);
        EXPECT_EQ(sql::quoteLiteral(c.text), c.literal);
    }
}

TEST(Quoting, HostileNamesStayOneIdentifierOrLiteral) {
    TestDatabase db;
    // The table name holds a quote and a DROP; once quoted it stays one name, so no second
    // statement splits off.
    const std::string table = "t\"; DROP TABLE \"keep";
    const std::string column = "it's \"col\"";
    db.script("CREATE TABLE keep (x)");
    db.run(QueryFragment("CREATE TABLE " + sql::quoteIdentifier(table) + " (" +
                         sql::quoteIdentifier(column) + ")"));
    const std::string text = "x'); DROP TABLE keep; --";
    db.run(QueryFragment("INSERT INTO " + sql::quoteIdentifier(table) + " VALUES (" +
                         sql::quoteLiteral(text) + ")"));

    EXPECT_EQ(db.rows(QueryFragment("SELECT " + sql::quoteIdentifier(column) + " FROM " +
                                    sql::quoteIdentifier(table))),
              (std::vector<Row>{{text}}));
    // Only the two tables exist, with "keep" sorting before the name that starts with t, so
    // neither hostile text ran as SQL.
    EXPECT_EQ(db.rows(QueryFragment("SELECT name FROM sqlite_schema ORDER BY name")),
              (std::vector<Row>{{"keep"}, {table}}));
}

}  // namespace
