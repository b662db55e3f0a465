/*
 * Checks how SQLScanner reads SQLite column and constraint text: skipping white space and
 * comments, reading quoted and bare names, matching keywords, and finding stops, UNIQUE clauses
 * and table-constraint ends while ignoring anything inside parentheses, quotes, strings or
 * comments. Most tests are case tables. Each case builds a fresh scanner at offset zero, calls one
 * method and checks both the result and position(). Position is a byte offset, so a failed search
 * is expected to leave it at zero.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tessmoor/schema/SQLScanner.h"
#include "tessmoor/schema/SyntaxError.h"

using tessmoor::SQLScanner;
using tessmoor::SyntaxError;

namespace {

// Marks a case whose scan finds nothing, so the scanner must stay at offset zero.
constexpr std::size_t kUnmoved = std::string::npos;

TEST(SQLScanner, SkipsSQLiteWhiteSpaceAndCommentsAndReturnsOnlyTheWhiteSpace) {
    struct Case {
        std::string text;
        std::string skipped;
        std::size_t position;
    };
    // Comments are dropped from the returned text, but the newline that ends a line comment is
    // kept. In "  -- c, ')\n  x" that gives "  \n  " and stops at the x, at 2 + 8 + 1 + 2 = 13.
    // Comments that run to the end are consumed. A white-space run that reaches the end is not, so
    // " -- c\n   " stops at 5, before its newline.
    const Case cases[] = {
        {" \t\n\f\rx", " \t\n\f\r", 5},
        {"\vx", "", 0},        // vertical tab is not white space to SQLite
        {"\xC2\xA0x", "", 0},  // nor is a no-break space
        {"  -- c, ')\n  x", "  \n  ", 13},
        {" /* a ) ' */ x", "  ", 13},
        {"/* a */-- b\nx", "\n", 12},
        {"/* never closed", "", 15},
        {"-- to the end", "", 13},
        {"x ", "", 0},
        {"   ", "", 0},  // a run that reaches the end stays
        {" -- c\n   ", " ", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQLScanner scanner(c.text);
        EXPECT_EQ(scanner.skipWhitespace(), c.skipped);
        EXPECT_EQ(scanner.position(), c.position);
    }
}

TEST(SQLScanner, ReadsQuotedAndBareNames) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::size_t position;
    };
    // A bracketed name ends at its first "]", so "[a\"b]]" stops at 5 with one "]" left over.
    // Every failed read leaves the position at zero, even after leading white space.
    const Case cases[] = {
        {"  \"a\"\"b\" TEXT", "a\"b", 8},
        {"`a``b`", "a`b", 6},
        {"[a\"b]]", "a\"b", 5},   // brackets have no escape
        {"'a''b'", "'a''b'", 6},  // a string is no quoted name
        {"name TEXT", "name", 4},
        {"name(x", "name", 4},
        {"name,x", "name", 4},
        {"name)x", "name", 4},
        {"name--c\n", "name", 4},
        {"name/*c*/", "name", 4},
        {"gr\u00f6\u00dfe TEXT", "gr\u00f6\u00dfe", 7},  // byte offsets
        {"/* c */ name", "name", 12},
        {"", std::nullopt, 0},
        {"(a)", std::nullopt, 0},
        {",", std::nullopt, 0},
        {"   ", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQLScanner scanner(c.text);
        EXPECT_EQ(scanner.readName(), c.name);
        EXPECT_EQ(scanner.position(), c.position);
    }
}

TEST(SQLScanner, AnUnclosedQuoteIsASyntaxError) {
    // A doubled quote is an escape rather than a close, so "\"a\"\"" and "`a``" never end their
    // name.
    for (const std::string text : {"\"abc", "`a``", "[abc", "\"a\"\""}) {
        SCOPED_TRACE(text);
        SQLScanner scanner(text);
        EXPECT_THROW(scanner.readName(), SyntaxError);
    }
    // The doubled quote inside the string literal keeps it open to the end, so the scan for a
    // comma throws instead of stopping inside the string.
    SQLScanner string("'it''s, (", 0);
    EXPECT_THROW(string.skipTo(','), SyntaxError);
}

TEST(SQLScanner, MatchesKeywordsAsWholeWordsInAnyCase) {
    struct Case {
        std::string keyword;
        std::string text;
        bool matches;
    };
    // Underscore, "$" and a non-ASCII letter all continue a word, so they block the match. A
    // parenthesis, a comment or white space ends it. A quoted "KEY" is a name, not a keyword.
    const Case cases[] = {
        {"UNIQUE", "unique(a)", true},
        {"UNIQUE", "  -- c\n UnIqUe", true},
        {"NOT", "not/*c*/null", true},
        {"AS", "AS(a + 1)", true},
        {"CHECK", "checkDate TEXT", false},
        {"PRIMARY", "primaryEmail TEXT", false},
        {"UNIQUE", "uniqueCode TEXT", false},
        {"AS", "asOf TEXT", false},
        {"UNIQUE", "UNIQUE_x", false},
        {"UNIQUE", "UNIQUE$", false},
        {"UNIQUE", "UNIQUE\u00e9", false},
        {"UNIQUE", "UNIQU", false},
        {"KEY", "\"KEY\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword + " in " + c.text);
        SQLScanner scanner(c.text);
        EXPECT_EQ(scanner.consumeKeyword(c.keyword), c.matches);
    }
}

TEST(SQLScanner, AFailedKeywordSequenceLeavesThePositionWhereItWas) {
    SQLScanner scanner("  PRIMARY KEYS");
    // "KEYS" fails the second word. The whole sequence is then undone, including the leading white
    // space already skipped.
    EXPECT_FALSE(scanner.consumeKeywords({"PRIMARY", "KEY"}));
    EXPECT_EQ(scanner.position(), 0u);
    EXPECT_TRUE(scanner.consumeKeyword("PRIMARY"));
    // 2 spaces + 7 letters of PRIMARY give 9, so a single keyword does consume the white space in
    // front of it.
    EXPECT_EQ(scanner.position(), 9u);
}

TEST(SQLScanner, SkipsToAStopOutsideParenthesesQuotesStringsAndComments) {
    struct Case {
        std::string text;
        std::size_t position;  // of the ","; kUnmoved when there is none
    };
    // A quote inside a comment opens nothing. In "(a -- it's ) done\n), b" the comment ends at the
    // newline, the next ")" closes the group, and the comma at 19 is found.
    const Case cases[] = {
        {"a, b", 1},
        {"a   , b", 4},
        {"f(a, (b, c)), d", 12},
        {"'a,b', c", 5},
        {"'it''s,', c", 8},
        {"\"a,b\", c", 5},
        {"`a,b`, c", 5},
        {"[a,b], c", 5},
        {"x /* , */ -- ,\n, c", 15},
        {"(a -- it's ) done\n), b", 19},
        {"(a /* ' ) */), b", 13},
        {") , x", kUnmoved},  // a stray ")" takes the depth below zero
        {"a b", kUnmoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQLScanner scanner(c.text);
        const bool found = scanner.skipTo(',');
        EXPECT_EQ(found, c.position != kUnmoved);
        EXPECT_EQ(scanner.position(), found ? c.position : 0u);
    }
}

TEST(SQLScanner, FindsUniqueOnlyAsAWordOutsideParenthesesAndStrings) {
    struct Case {
        std::string text;
        std::size_t position;  // of the white space in front of UNIQUE
    };
    // The expected position is where the preceding token ends. In the CHECK case the second ")"
    // sits at 27, so 28 is the space before the bare unique. The quoted 'UNIQUE' inside the
    // parentheses is passed over.
    const Case cases[] = {
        {"TEXT  UNIQUE", 4},
        {"TEXT/*c*/UNIQUE", 4},
        {"UNIQUE", 0},
        {"TEXT CHECK (x IN ('UNIQUE')) unique", 28},
        {"TEXT COLLATE uniqueOrder", kUnmoved},
        {"TEXT DEFAULT nonunique", kUnmoved},
        {"TEXT \"UNIQUE\"", kUnmoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQLScanner scanner(c.text);
        const bool found = scanner.findUnique();
        EXPECT_EQ(found, c.position != kUnmoved);
        EXPECT_EQ(scanner.position(), found ? c.position : 0u);
    }
}

TEST(SQLScanner, FindsTheUniqueClauseOfOneColumnDefinition) {
    using Range = SQLScanner::Range;
    struct Case {
        std::string text;
        std::optional<Range> range;
    };
    // The range runs from the start of the space before UNIQUE to the end of its last word, before
    // the "," or ")". In "TEXT UNIQUE ON CONFLICT REPLACE)" that is 4 to 4 + 7 + 3 + 9 + 8 = 31. A
    // constraint name stays outside the range, so that case starts at 17. NOTHING is no conflict
    // choice, and a definition without its end yields no range.
    const Case cases[] = {
        {"TEXT UNIQUE NOT NULL, b", Range{4, 11}},
        {"TEXT UNIQUE ON CONFLICT REPLACE)", Range{4, 31}},
        {"TEXT unique on conflict rollback)", Range{4, 32}},
        {"TEXT CONSTRAINT u UNIQUE ON CONFLICT ignore, b", Range{17, 43}},
        {"TEXT UNIQUE ON CONFLICT NOTHING)", std::nullopt},
        {"TEXT UNIQUE", std::nullopt},  // the definition never ends
        {"TEXT, b UNIQUE)", std::nullopt},
        {"TEXT CHECK (a IN ('UNIQUE', 'b')) COLLATE uniqueOrder)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQLScanner scanner(c.text);
        EXPECT_EQ(scanner.uniqueClauseRange(), c.range);
        // Finding the range must not move the scanner, whatever the outcome.
        EXPECT_EQ(scanner.position(), 0u);
    }
}

TEST(SQLScanner, TellsTableConstraintsFromColumnsAndColumnConstraints) {
    struct Case {
        std::string text;
        bool tableConstraint;
        bool columnConstraint;
    };
    // CONSTRAINT, PRIMARY, UNIQUE and CHECK can open both kinds of constraint. FOREIGN opens only
    // a table constraint. The other keywords open only column constraints. A column name that
    // merely starts with a keyword opens neither.
    const Case cases[] = {
        {"CONSTRAINT pk PRIMARY KEY (a))", true, true},
        {"primary key(a))", true, true},
        {"UNIQUE (a, b))", true, true},
        {"CHECK (a > 0), b)", true, true},
        {"FOREIGN KEY (a) REFERENCES p)", true, false},
        {"NOT NULL)", false, true},
        {"DEFAULT (1))", false, true},
        {"COLLATE NOCASE)", false, true},
        {"REFERENCES p)", false, true},
        {"GENERATED ALWAYS AS (1))", false, true},
        {"AS (1))", false, true},
        {"checkDate TEXT)", false, false},
        {"primaryEmail TEXT)", false, false},
        {"uniqueCode TEXT)", false, false},
        {"foreignKeyish TEXT)", false, false},
        {"constraintName TEXT)", false, false},
        {"INTEGER)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SQLScanner scanner(c.text);
        EXPECT_EQ(scanner.isTableConstraint(), c.tableConstraint);
        EXPECT_EQ(scanner.isColumnConstraint(), c.columnConstraint);
        EXPECT_EQ(scanner.position(), 0u);
    }
    // The unbalanced parenthesis after the keyword makes even this const check throw.
    EXPECT_THROW(SQLScanner("UNIQUE (a").isTableConstraint(), SyntaxError);
}

TEST(SQLScanner, ReadsTheHeadOfATableConstraintAndFindsItsEnd) {
    using Kind = SQLScanner::TableConstraint;
    struct Case {
        std::string text;
        Kind kind;
        std::size_t end;  // where the next constraint, "," or ")" starts
    };
    // The end is the start of the next constraint, past the white space, or the "," or ")". In the
    // first case "CONSTRAINT pk PRIMARY KEY (a)" spans 29 bytes, so UNIQUE starts at 30. When
    // CONSTRAINT names repeat, the kind comes from what follows the last one. A name with nothing
    // after it is nameOnly and ends at its comma.
    const Case cases[] = {
        {"CONSTRAINT pk PRIMARY KEY (a) UNIQUE (b))", Kind::primaryKey, 30},
        {"CONSTRAINT \"u\" CONSTRAINT [v] unique (a), b", Kind::unique, 40},
        {"CHECK (a IN ('x', 'CHECK')) FOREIGN KEY (a) REFERENCES p)", Kind::check, 28},
        {"FOREIGN KEY (a) REFERENCES p (b) ON DELETE CASCADE /* , */ )", Kind::foreignKey, 59},
        {"CONSTRAINT lonely, PRIMARY KEY (a))", Kind::nameOnly, 17},
        {"CONSTRAINT lonely CONSTRAINT pk PRIMARY KEY (a))", Kind::primaryKey, 47},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SQLScanner scanner(c.text);
        EXPECT_EQ(scanner.consumeTableConstraintHead(), c.kind);
        EXPECT_TRUE(scanner.skipToTableConstraintEnd());
        EXPECT_EQ(scanner.position(), c.end);
    }
    // A column definition is not a constraint head, so the scanner stays where it was.
    SQLScanner column("checkDate TEXT)");
    EXPECT_EQ(column.consumeTableConstraintHead(), Kind::none);
    EXPECT_EQ(column.position(), 0u);
}

}  // namespace
