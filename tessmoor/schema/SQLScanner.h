#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tessmoor {

// A left-to-right reader over the text of one SQL statement. It knows just enough of
// SQLite's lexical rules to step through a CREATE TABLE statement without parsing it:
// names (bare, or quoted with "", `` or []), string literals, comments, parentheses and a
// fixed set of keywords. Everything else is stepped over one byte at a time.
//
// Positions are byte offsets into UTF-8 text. Every character the scanner stops at is
// ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII, so stepping byte by byte
// never stops inside a character.
//
// The lexical rules are SQLite's own:
// - white space is space, tab, line feed, form feed and carriage return;
// - comments run from "--" to the end of the line, or from "/*" to "*/" (an unclosed one
//   runs to the end of the text); they are skipped wherever white space is, and inside
//   parentheses as well, so a quote or parenthesis in a comment is never taken for one;
// - a keyword matches only as a whole word: neither neighbouring byte may be an identifier
//   byte (a letter, a digit, "_", "$" or any non-ASCII byte), so a column named
//   checkDate is a name and not a CHECK constraint;
// - a bare name ends at white space, at "(", ")" or ",", or where a comment starts.
//
// The scanner views text it does not own; the text must outlive it. Copying a scanner is
// the way to look ahead: the copy moves, the original stays where it is. Reading an
// unclosed quoted name or string throws SyntaxError; every other failure is a result.
class SQLScanner {
public:
    // Half-open byte range [begin, end) of the text.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    // What a table constraint begins with, once any "CONSTRAINT name" prefixes are read.
    enum class TableConstraint { none, nameOnly, primaryKey, unique, check, foreignKey };

    // Scans `text` from `position`, which must not be past its end.
    explicit SQLScanner(std::string_view text, std::size_t position = 0);

    std::string_view text() const { return text_; }
    std::size_t position() const { return position_; }
    // Moves to `position`, which must not be past the end of the text.
    void setPosition(std::size_t position);
    bool isAtEnd() const { return position_ >= text_.size(); }

    // Skips white space and comments and returns the white space it skipped, without the
    // comments. A run of white space that reaches the end of the text is left in place.
    std::string skipWhitespace();

    // After skipWhitespace, reads one name: the content of a quoted name (doubled quote
    // characters standing for one) or a bare run of bytes. None at the end of the text or
    // when no bare name starts here (at "(", ")" or ",").
    std::optional<std::string> readName();

    // Reads the rest of a quoted name or string whose opening character (", `, [ or ')
    // has just been consumed, and returns its content. The closing character is "]" for
    // "[" (which has no escape), and the opening character otherwise, doubled to stand for
    // itself. Throws SyntaxError when the text ends first.
    std::string readQuoted(char opening);

    // Consumes "(" when it is the next byte.
    bool consumeOpeningParenthesis();

    // After skipWhitespace, consumes `keyword` (upper case ASCII) when the next bytes are
    // that word in any case. On failure the position stays after the skipped white space.
    bool consumeKeyword(std::string_view keyword);

    // Consumes the keywords one after another (such as PRIMARY then KEY); on failure the
    // position goes back to where it was.
    bool consumeKeywords(std::initializer_list<std::string_view> keywords);

    // Consumes the first of `keywords` that follows, tried in order.
    bool consumeAnyKeyword(std::initializer_list<std::string_view> keywords);

    // Consumes the head of a table constraint: any number of "CONSTRAINT name", then the
    // keyword or keywords of the constraint itself (PRIMARY KEY, UNIQUE, CHECK, FOREIGN
    // KEY). Gives none, with the position put back, when no table constraint starts here.
    TableConstraint consumeTableConstraintHead();

    // Whether a table constraint starts here, looked at on a copy. When one does, its end
    // (a "," or ")" outside parentheses, names and strings) must be found too, or this
    // throws SyntaxError.
    bool isTableConstraint() const;

    // Whether a column constraint starts here (CONSTRAINT, PRIMARY KEY, NOT NULL, UNIQUE,
    // CHECK, DEFAULT, COLLATE, REFERENCES, GENERATED ALWAYS or AS), looked at on a copy.
    bool isColumnConstraint() const;

    // Moves to the next `stop` (or either stop) outside parentheses, quoted names, strings
    // and comments, skipping the white space in front of it; the stop is not consumed. A
    // ")" that is not a stop takes the depth below zero, and stops count again only once it
    // is back at zero. False, with the position put back, when the text ends first.
    bool skipTo(char stop);
    bool skipToEither(char first, char second);

    // Like skipTo, but stops where a UNIQUE keyword comes next after any white space and
    // comments: the position found is that of the white space in front of the keyword.
    bool findUnique();

    // Like skipToEither "," and ")", but also stops at the start of another table
    // constraint written without a comma in front of it (SQLite allows that).
    bool skipToTableConstraintEnd();

    // The stretch of the current column definition that holds its first UNIQUE clause:
    // from the white space in front of UNIQUE to the end of UNIQUE or of its ON CONFLICT
    // resolution. None when the definition has no UNIQUE, when its end cannot be found, or
    // when ON CONFLICT is followed by something that is no resolution. Looked at on a copy.
    std::optional<Range> uniqueClauseRange() const;

private:
    enum class Stop { characters, uniqueKeyword, tableConstraintEnd };

    bool scanTo(Stop stop, std::string_view characters);
    bool isAtStop(Stop stop, std::string_view characters);
    bool skipComment();
    bool keywordStartsAt(std::size_t position, std::string_view keyword) const;
    bool bareNameEndsAt(std::size_t position) const;

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace tessmoor
