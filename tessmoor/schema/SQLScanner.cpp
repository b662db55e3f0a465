/*
 * Implements SQLScanner. Every search goes through scanTo, which steps one byte at a time, counts
 * parentheses and hands quoted text to readQuoted. At depth zero, scanTo asks isAtStop whether the
 * wanted stop has come. The lookahead methods work on a copy of the scanner, so only the consume,
 * skip and setPosition methods move the real position. All keyword tests go through
 * keywordStartsAt, which upper-cases only the text side, so keywords must be passed in upper case.
 */
#include "tessmoor/schema/SQLScanner.h"

#include <cassert>
#include <cstdint>

#include "tessmoor/schema/SyntaxError.h"

namespace tessmoor {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// SQLite's identifier bytes: letters, digits, "_", "$", and every byte of a non-ASCII
// character.
bool isIdentifierByte(char c) {
    // The cast makes the `byte >= 0x80` test work where char is signed; without it, every
    // non-ASCII byte would be negative.
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '_' || byte == '$' || byte >= 0x80;
}

char upper(char c) {
    // Only ASCII letters are changed, so a non-ASCII byte never matches a keyword byte.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

SQLScanner::SQLScanner(std::string_view text, std::size_t position)
    : text_(text), position_(position) {
    assert(position <= text.size());
}

void SQLScanner::setPosition(std::size_t position) {
    assert(position <= text_.size());
    position_ = position;
}

bool SQLScanner::skipComment() {
    const std::string_view rest = text_.substr(position_);
    if (rest.starts_with("--")) {
        // A line comment stops at its line feed rather than past it. The line feed stays behind
        // for skipWhitespace to take as white space.
        const std::size_t lineFeed = text_.find('\n', position_ + 2);
        position_ = lineFeed == std::string_view::npos ? text_.size() : lineFeed;
        return true;
    }
    if (rest.starts_with("/*")) {
        const std::size_t close = text_.find("*/", position_ + 2);
        position_ = close == std::string_view::npos ? text_.size() : close + 2;
        return true;
    }
    return false;
}

std::string SQLScanner::skipWhitespace() {
    std::string skipped;
    while (!isAtEnd()) {
        if (skipComment()) continue;
        if (!isSpace(text_[position_])) break;
        std::size_t end = position_;
        while (end < text_.size() && isSpace(text_[end])) ++end;
        // A white-space run that reaches the end is not consumed, so isAtEnd stays false there and
        // a following readName gives none.
        if (end == text_.size()) break;
        // Only white space is collected. For example, "  -- x\n  a" returns "  \n  ": the comment
        // is dropped but its line feed is kept.
        skipped.append(text_.substr(position_, end - position_));
        position_ = end;
    }
    return skipped;
}

bool SQLScanner::bareNameEndsAt(std::size_t position) const {
    // The caller must ensure that `position` is before the end of the text.
    const char c = text_[position];
    if (isSpace(c) || c == '(' || c == ')' || c == ',') return true;
    const std::string_view rest = text_.substr(position);
    return rest.starts_with("--") || rest.starts_with("/*");
}

std::optional<std::string> SQLScanner::readName() {
    skipWhitespace();
    if (isAtEnd()) return std::nullopt;
    const char c = text_[position_];
    if (c == '"' || c == '`' || c == '[') {
        ++position_;
        return readQuoted(c);
    }
    const std::size_t start = position_;
    while (!isAtEnd() && !bareNameEndsAt(position_)) ++position_;
    // An empty run means the next byte is "(", ")", "," or trailing white space, and none of these
    // starts a name.
    if (position_ == start) return std::nullopt;
    return std::string(text_.substr(start, position_ - start));
}

std::string SQLScanner::readQuoted(char opening) {
    const char closing = opening == '[' ? ']' : opening;
    std::string content;
    while (!isAtEnd()) {
        const char c = text_[position_++];
        if (c != closing) {
            content.push_back(c);
            continue;
        }
        // "[" closes at its first "]". The other quotes escape by doubling, so "a""b" gives a"b
        // and the scan goes on past the pair.
        if (opening != '[' && !isAtEnd() && text_[position_] == closing) {
            content.push_back(closing);
            ++position_;
            continue;
        }
        return content;
    }
    throw SyntaxError();
}

bool SQLScanner::consumeOpeningParenthesis() {
    if (isAtEnd() || text_[position_] != '(') return false;
    ++position_;
    return true;
}

bool SQLScanner::keywordStartsAt(std::size_t position, std::string_view keyword) const {
    // `position` never passes the end, so this subtraction cannot wrap around.
    if (keyword.size() > text_.size() - position) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (upper(text_[position + i]) != keyword[i]) return false;
    }
    const std::size_t end = position + keyword.size();
    // The whole-word test runs on both sides, so "uniqueness" does not match UNIQUE and neither
    // does "x_unique".
    const bool startsWord = position == 0 || !isIdentifierByte(text_[position - 1]);
    const bool endsWord = end == text_.size() || !isIdentifierByte(text_[end]);
    return startsWord && endsWord;
}

bool SQLScanner::consumeKeyword(std::string_view keyword) {
    skipWhitespace();
    if (!keywordStartsAt(position_, keyword)) return false;
    position_ += keyword.size();
    return true;
}

bool SQLScanner::consumeKeywords(std::initializer_list<std::string_view> keywords) {
    const std::size_t start = position_;
    for (std::string_view keyword : keywords) {
        if (!consumeKeyword(keyword)) {
            // The position goes back to before the white space in front of the first keyword, not
            // just before the failed one.
            position_ = start;
            return false;
        }
    }
    return true;
}

bool SQLScanner::consumeAnyKeyword(std::initializer_list<std::string_view> keywords) {
    for (std::string_view keyword : keywords) {
        if (consumeKeyword(keyword)) return true;
    }
    return false;
}

SQLScanner::TableConstraint SQLScanner::consumeTableConstraintHead() {
    const std::size_t start = position_;
    bool named = false;
    // Several "CONSTRAINT name" prefixes are accepted. A CONSTRAINT with no readable name after it
    // ends the loop but still counts as named.
    while (consumeKeyword("CONSTRAINT")) {
        named = true;
        if (!readName()) break;
    }
    if (consumeKeywords({"PRIMARY", "KEY"})) return TableConstraint::primaryKey;
    if (consumeKeyword("UNIQUE")) return TableConstraint::unique;
    if (consumeKeyword("CHECK")) return TableConstraint::check;
    if (consumeKeywords({"FOREIGN", "KEY"})) return TableConstraint::foreignKey;
    // A constraint name with no known constraint keyword after it still counts as a head, and the
    // position stays after the name.
    if (named) return TableConstraint::nameOnly;
    position_ = start;
    return TableConstraint::none;
}

bool SQLScanner::isTableConstraint() const {
    SQLScanner probe = *this;
    if (probe.consumeTableConstraintHead() == TableConstraint::none) return false;
    if (!probe.skipToEither(',', ')')) throw SyntaxError();
    return true;
}

bool SQLScanner::isColumnConstraint() const {
    SQLScanner probe = *this;
    // consumeKeywords puts the probe back when it fails. consumeKeyword leaves the probe after
    // white space, which each later test would skip again anyway.
    return probe.consumeKeyword("CONSTRAINT") || probe.consumeKeywords({"PRIMARY", "KEY"}) ||
           probe.consumeKeywords({"NOT", "NULL"}) || probe.consumeKeyword("UNIQUE") ||
           probe.consumeKeyword("CHECK") || probe.consumeKeyword("DEFAULT") ||
           probe.consumeKeyword("COLLATE") || probe.consumeKeyword("REFERENCES") ||
           probe.consumeKeywords({"GENERATED", "ALWAYS"}) || probe.consumeKeyword("AS");
}

bool SQLScanner::skipTo(char stop) {
    return scanTo(Stop::characters, std::string_view(&stop, 1));
}

bool SQLScanner::skipToEither(char first, char second) {
    const char stops[] = {first, second};
    return scanTo(Stop::characters, std::string_view(stops, 2));
}

bool SQLScanner::findUnique() {
    return scanTo(Stop::uniqueKeyword, {});
}

bool SQLScanner::skipToTableConstraintEnd() {
    return scanTo(Stop::tableConstraintEnd, ",)");
}

bool SQLScanner::isAtStop(Stop stop, std::string_view characters) {
    switch (stop) {
        case Stop::characters:
            skipWhitespace();
            return !isAtEnd() && characters.find(text_[position_]) != std::string_view::npos;
        case Stop::uniqueKeyword: {
            SQLScanner probe = *this;
            if (probe.consumeKeyword("UNIQUE")) return true;
            // Every position in the white space ahead leads to the same word, so testing
            // them one by one would only repeat this answer.
            skipWhitespace();
            return false;
        }
        case Stop::tableConstraintEnd: {
            skipWhitespace();
            // This uses the same ",)" test as the characters stop, and a nameOnly head counts as
            // an end too.
            if (!isAtEnd() && characters.find(text_[position_]) != std::string_view::npos) {
                return true;
            }
            SQLScanner probe = *this;
            return probe.consumeTableConstraintHead() != TableConstraint::none;
        }
    }
    return false;
}

// The one loop behind every search. Parentheses are counted, while quoted names, strings
// and comments are stepped over whole, so nothing inside them is ever taken for a stop.
bool SQLScanner::scanTo(Stop stop, std::string_view characters) {
    const std::size_t start = position_;
    std::int64_t depth = 0;
    while (true) {
        // The stop is tested before the byte is consumed. For skipToEither(',', ')') on "a(b,c),
        // d", the "," inside the parentheses is passed at depth 1, the ")" brings the depth back
        // to 0, and the scan stops at position 6. White space is skipped here only at depth 0;
        // deeper down it is stepped over one byte at a time.
        if (depth == 0 && isAtStop(stop, characters)) return true;
        if (isAtEnd()) {
            // On a failed search the start position comes back, including any white space skipped
            // along the way.
            position_ = start;
            return false;
        }
        if (skipComment()) continue;
        const char c = text_[position_++];
        switch (c) {
            case '(':
                ++depth;
                break;
            case ')':
                --depth;
                break;
            case '"':
            case '`':
            case '[':
            case '\'':
                // String literals and quoted names are stepped over whole. An unclosed one throws
                // SyntaxError out of the search.
                readQuoted(c);
                break;
            default:
                break;
        }
    }
}

std::optional<SQLScanner::Range> SQLScanner::uniqueClauseRange() const {
    SQLScanner probe = *this;
    if (!probe.skipToEither(',', ')')) return std::nullopt;
    // The rest of this column definition, and nothing after it.
    SQLScanner clause(text_.substr(0, probe.position()), position_);
    if (!clause.findUnique()) return std::nullopt;
    // The clause views a prefix of the same text, so its positions are offsets into the full text.
    // For "id INTEGER UNIQUE, x" from position 2, the clause ends at the "," at 17, findUnique
    // stops at the space at 10, and the range is {10, 17}.
    Range range{clause.position(), 0};
    clause.consumeKeyword("UNIQUE");
    range.end = clause.position();
    if (clause.consumeKeywords({"ON", "CONFLICT"})) {
        if (!clause.consumeAnyKeyword({"ABORT", "FAIL", "IGNORE", "REPLACE", "ROLLBACK"})) {
            // An ON CONFLICT that is not followed by a resolution gives no range, so the caller
            // never gets a half-read clause.
            return std::nullopt;
        }
        range.end = clause.position();
    }
    return range;
}

}  // namespace tessmoor
