#include "tessmoor/schema/CreateTableRewriter.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string>

#include "platform/sql/Quoting.h"
#include "tessmoor/schema/SQLScanner.h"
#include "tessmoor/schema/SyntaxError.h"

namespace tessmoor {
namespace {

// The rewrite reads the statement once, left to right, and never parses it. The output is
// the input with some stretches dropped and some text put in. A copy mark says how far the
// input has been dealt with: each change first writes the input from the mark up to the
// place it changes, then moves the mark past what it drops. So whatever no step touches
// (comments, spacing, CHECK and REFERENCES clauses, table options) reaches the output byte
// for byte.
//
// Column definitions are the stretches between top-level commas. A dropped definition or
// clause starts at the comma in front of it (or the white space in front of UNIQUE), so it
// takes its own separator with it and the commas left over still separate what remains.
// Table constraints come after the columns. SQLite lets them follow one another without a
// comma, so a dropped constraint hands its comma on to a kept one that has none.
class Rewriter {
public:
    Rewriter(const CreateTableRewrite& rewrite, std::string_view statement)
        : rewrite_(rewrite), scanner_(statement) {}

    std::string run() {
        const std::string spacing = rewriteHead();
        if (!rewrite_.keyColumnName) {
            append(keyColumnDefinition(rewrite_.declaredKeyName));
            append(",");
            append(spacing);
        }
        while (rewriteColumnDefinition()) {
        }
        rewriteTableConstraints();
        writeThrough(scanner_.text().size());
        return std::move(output_);
    }

private:
    // Writes the head as it is, puts in the new table name, and returns the white space
    // after the opening parenthesis, which an added key column repeats after itself.
    std::string rewriteHead() {
        if (!scanner_.consumeKeyword("CREATE") || !scanner_.consumeKeyword("TABLE")) {
            throw SyntaxError();
        }
        scanner_.consumeKeywords({"IF", "NOT", "EXISTS"});
        scanner_.skipWhitespace();
        writeThrough(scanner_.position());
        const std::optional<std::string> name = scanner_.readName();
        if (!name) throw SyntaxError();
        dropThrough(scanner_.position());
        append(sql::quoteIdentifier("new_" + *name));
        scanner_.skipWhitespace();
        if (!scanner_.consumeOpeningParenthesis()) throw SyntaxError();
        std::string spacing = scanner_.skipWhitespace();
        writeThrough(scanner_.position());
        separator_ = scanner_.position();
        return spacing;
    }

    // One column definition; false once the definitions have ended.
    bool rewriteColumnDefinition() {
        if (scanner_.isTableConstraint()) return false;
        scanner_.skipWhitespace();
        const std::size_t nameStart = scanner_.position();
        const std::optional<std::string> name = scanner_.readName();
        if (!name) return false;
        scanner_.skipWhitespace();
        const bool isKey = rewrite_.keyColumnName && *name == *rewrite_.keyColumnName;
        if (isKey) {
            writeThrough(nameStart);
            append(keyColumnDefinition(*name));
            // A key that is also a reference (a one-to-one link) keeps its REFERENCES
            // clauses; the rest of its old definition goes.
            if (isForeignKeyColumn(*name)) append(referenceClauses());
        } else {
            if (isForeignKeyColumn(*name)) replaceDeclaredType();
            if (rewrite_.dropUniqueConstraints) {
                if (const auto clause = scanner_.uniqueClauseRange()) {
                    writeThrough(clause->begin);
                    dropThrough(clause->end);
                }
            }
        }
        return finishColumnDefinition(isKey);
    }

    // The REFERENCES clauses of the current column definition as written, each with a space
    // in front. A clause runs from REFERENCES to the next column constraint or the end of
    // the definition; the SET of an ON DELETE SET DEFAULT action is part of it.
    std::string referenceClauses() const {
        const std::string_view text = scanner_.text();
        SQLScanner scan = scanner_;
        std::string clauses;
        std::optional<SQLScanner::Range> clause;
        while (true) {
            scan.skipWhitespace();
            const std::size_t here = scan.position();
            const bool atEnd = scan.isAtEnd() || text[here] == ',' || text[here] == ')';
            if (clause) {
                if (!atEnd && scan.consumeKeyword("SET")) {
                    scan.consumeAnyKeyword({"NULL", "DEFAULT"});
                    clause->end = scan.position();
                    continue;
                }
                if (atEnd || scan.isColumnConstraint()) {
                    clauses += " ";
                    clauses += text.substr(clause->begin, clause->end - clause->begin);
                    clause.reset();
                }
            }
            if (atEnd) return clauses;
            if (scan.consumeKeyword("REFERENCES")) {
                clause = SQLScanner::Range{here, scan.position()};
                continue;
            }
            stepOverToken(scan);
            if (clause) clause->end = scan.position();
        }
    }

    // Moves past one name, string, number, word or parenthesised group.
    static void stepOverToken(SQLScanner& scan) {
        const std::string_view text = scan.text();
        const std::size_t start = scan.position();
        if (text[start] == '(') {
            scan.setPosition(start + 1);
            scan.setPosition(scan.skipTo(')') ? scan.position() + 1 : text.size());
        } else if (text[start] == '\'') {
            scan.setPosition(start + 1);
            scan.readQuoted('\'');
        } else {
            scan.readName();
        }
        if (scan.position() == start) scan.setPosition(start + 1);
    }

    void replaceDeclaredType() {
        if (scanner_.isColumnConstraint()) return;
        const std::size_t typeStart = scanner_.position();
        if (!scanner_.readName()) return;
        writeThrough(typeStart);
        dropThrough(scanner_.position());
        append("TEXT");
    }

    // Moves past the end of the current column definition; the rest of a key column's old
    // definition is dropped. False when it was the last one.
    bool finishColumnDefinition(bool isKey) {
        if (scanner_.skipTo(',')) {
            if (isKey) dropThrough(scanner_.position());
            separator_ = scanner_.position();
            scanner_.setPosition(scanner_.position() + 1);
            return true;
        }
        if (!scanner_.skipTo(')')) throw SyntaxError();
        if (isKey) dropThrough(scanner_.position());
        return false;
    }

    // The table constraints are written piece by piece: a kept constraint with the
    // separator in front of it. A dropped one gives up its comma, unless the next kept
    // constraint followed it without one and needs it.
    void rewriteTableConstraints() {
        if (!scanner_.isTableConstraint()) return;
        const std::string_view text = scanner_.text();
        writeThrough(separator_);
        std::size_t separatorStart = separator_;
        std::optional<SQLScanner::Range> unusedComma;
        while (true) {
            scanner_.skipWhitespace();
            const SQLScanner::Range separator{separatorStart, scanner_.position()};
            const bool hasComma = text[separator.begin] == ',';
            const std::size_t start = scanner_.position();
            const SQLScanner::TableConstraint kind = scanner_.consumeTableConstraintHead();
            const bool dropped =
                kind == SQLScanner::TableConstraint::primaryKey ||
                (rewrite_.dropUniqueConstraints && kind == SQLScanner::TableConstraint::unique);
            if (!scanner_.skipToTableConstraintEnd()) throw SyntaxError();
            const std::size_t end = scanner_.position();
            if (dropped) {
                if (hasComma && !unusedComma) unusedComma = separator;
            } else {
                const SQLScanner::Range lead = hasComma || !unusedComma ? separator : *unusedComma;
                append(text.substr(lead.begin, lead.end - lead.begin));
                append(text.substr(start, end - start));
                unusedComma.reset();
            }
            // Past the last constraint, the rest (its ")" and the table options) is the tail.
            bool more = text[end] != ')';
            if (text[end] == ',') {
                scanner_.setPosition(end + 1);
                more = scanner_.isTableConstraint();
            }
            if (!more) {
                dropThrough(end);
                return;
            }
            separatorStart = end;
        }
    }

    std::string keyColumnDefinition(std::string_view name) const {
        return sql::quoteIdentifier(name) +
               " TEXT PRIMARY KEY NOT NULL ON CONFLICT REPLACE DEFAULT (" +
               sql::quoteIdentifier(rewrite_.defaultFunctionName) + "())";
    }

    bool isForeignKeyColumn(const std::string& name) const {
        const auto& columns = rewrite_.foreignKeyColumns;
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    }

    void writeThrough(std::size_t position) {
        assert(position >= copyMark_);
        output_.append(scanner_.text().substr(copyMark_, position - copyMark_));
        copyMark_ = position;
    }

    void dropThrough(std::size_t position) {
        assert(position >= copyMark_);
        copyMark_ = position;
    }

    void append(std::string_view text) { output_.append(text); }

    const CreateTableRewrite& rewrite_;
    SQLScanner scanner_;
    std::string output_;
    std::size_t copyMark_ = 0;
    // The comma in front of the current definition, or the start of the first one.
    std::size_t separator_ = 0;
};

}  // namespace

std::string rewriteCreateTable(const CreateTableRewrite& rewrite, std::string_view statement) {
    return Rewriter(rewrite, statement).run();
}

}  // namespace tessmoor
