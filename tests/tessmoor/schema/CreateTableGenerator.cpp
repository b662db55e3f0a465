/*
 * Builds random CREATE TABLE statements in SQLite's syntax and returns each one with its table
 * name and a declared key name as a GeneratedTable. generate() picks columns and their roles.
 * writeColumn then writes each column's type and shuffled constraints, and generate appends
 * shuffled table constraints. All text goes through a Writer, which adds random gaps, comments and
 * keyword casing. next() clears shape_, so names and parents come from the fixed pools below.
 * nextMigratable() points shape_ at a caller's MigratableShape for one call, so the table name,
 * key column and referenced parents follow that shape.
 */
#include "tests/tessmoor/schema/CreateTableGenerator.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Distinct even to SQLite's case-insensitive comparison of column names. Names that are
// keywords, or hold anything but identifier bytes, are always written quoted.
const std::vector<std::string> kColumnNames = {
    "id",         "title",          "checkDate",       "primaryEmail",    "uniqueCode",
    "notes",      "defaultValue",   "collated",        "referencesCount", "generatedAt",
    "asOf",       "constraintName", "foreignKeyish",   "keyName",         "listID",
    "parentID",   "price",          "gr\u00f6\u00dfe", "\u540d\u524d",    "unique",
    "primary",    "check",          "order",           "my column",       "it's",
    "quote\"d",   "back`tick",      "comma,name",      "paren(name",      "dash--name",
    "star/*name", "[bracket",       "UNIQUE KEY"};
// Table names include SQL keywords, quote characters and non-ASCII letters; spelledName decides
// for each use whether it is written bare or quoted.
const std::vector<std::string> kTableNames = {
    "items", "lists",    "checkpoints", "uniqueThings", "my table",
    "it's",  "quote\"d", "order",       "unique",       "gr\u00f6\u00dfe"};
// Used only when no shape is set; with a shape, parents come from shape_->parents.
const std::vector<std::string> kParentTables = {"lists", "parent table", "owners", "it's"};
const std::vector<std::string> kParentColumns = {"id", "key col"};
// "c`d" holds a backtick, which quoteWith doubles when backticks are the chosen quotes.
const std::vector<std::string> kConstraintNames = {
    "pk", "u1", "uniqueName", "primaryName", "checkName", "my constraint", "c`d"};
// spelledName never writes these bare, even though every byte in them is an identifier byte.
const std::vector<std::string> kKeywordNames = {"unique", "primary", "check", "order"};

using Tokens = std::vector<std::string>;

// The empty list writes no type at all, and the multi-token entries put their numbers and
// punctuation through Writer::put unchanged.
const std::vector<Tokens> kPlainTypes = {{"INTEGER"},
                                         {"INT"},
                                         {"TEXT"},
                                         {"REAL"},
                                         {"BLOB"},
                                         {"NUMERIC"},
                                         {"INT8"},
                                         {"VARCHAR", "(", "10", ")"},
                                         {"DECIMAL", "(", "10", ",", "2", ")"},
                                         {"UNSIGNED", "BIG", "INT"},
                                         {"DOUBLE", "PRECISION"},
                                         {}};
// Each type here is one word, because writeColumn writes a generated column's type word by word
// with spacedKeyword.
const std::vector<Tokens> kGeneratedTypes = {{"INTEGER"}, {"TEXT"}, {"REAL"}, {"BLOB"}};
// The only type names allowed in a STRICT table; the same list serves both plain and generated
// columns when strict is chosen.
const std::vector<Tokens> kStrictTypes = {{"INT"},  {"INTEGER"}, {"REAL"},
                                          {"TEXT"}, {"BLOB"},    {"ANY"}};
// The type of a foreign-key column is replaced by TEXT as one word.
const std::vector<Tokens> kForeignKeyTypes = {{"INTEGER"}, {"INT"},  {"BIGINT"},
                                              {"INT8"},    {"TEXT"}, {}};
// The strict pool drops BIGINT, INT8 and the empty type, which are not among the strict type
// names.
const std::vector<Tokens> kStrictForeignKeyTypes = {{"INT"}, {"INTEGER"}, {"TEXT"}};
// The types whose values the key migration maps.
const std::vector<Tokens> kIntegerForeignKeyTypes = {{"INTEGER"}, {"INT"}, {"BIGINT"}};
// With a shape, foreign-key columns use only these lists, so their values are integers.
const std::vector<Tokens> kStrictIntegerForeignKeyTypes = {{"INT"}, {"INTEGER"}};

// Key column types are written with keyword(), so they get random casing like other keywords.
const std::vector<std::string> kKeyTypes = {"INTEGER", "INT", "BIGINT"};
const std::vector<std::string> kStrictKeyTypes = {"INTEGER", "INT"};
// generate picks one resolution per table, and every ON CONFLICT clause in that table uses it.
const std::vector<std::string> kResolutions = {"ROLLBACK", "ABORT", "FAIL", "IGNORE", "REPLACE"};
const std::vector<Tokens> kActions = {
    {"CASCADE"}, {"SET", "NULL"}, {"SET", "DEFAULT"}, {"RESTRICT"}, {"NO", "ACTION"}};
// "uniqueOrder" needs addGeneratedCollations on the connection, and "\"nocase\"" is a quoted
// spelling of a built-in name.
const std::vector<std::string> kCollations = {"NOCASE", "RTRIM", "BINARY", "uniqueOrder",
                                              "\"nocase\""};

// Expressions are single tokens with their own spacing and comments: gaps inside them
// could turn "-" into the start of a comment.
std::vector<std::string> checkExpressions(const std::string& column) {
    // For a column "x" these give, for example, "(length(x) > (0))"; others hide commas,
    // parentheses, quotes and keywords inside strings or comments.
    return {
        "(" + column + " IN ('a,b', 'c)', 'd''e') OR " + column + " IS NULL)",
        "(length(" + column + ") > (0))",
        "(" + column + " <> '' -- can't be (empty\n)",
        "(/* it's ) fine, */ 1)",
        "(" + column + " IS NOT 'UNIQUE' AND " + column + " IS NOT 'PRIMARY KEY, x')",
        "((((1))))",
    };
}

// The defaults include negatives, strings holding commas and quotes, nested parentheses, a blob,
// and the bare words uniqueDefault and nonunique, which contain "unique" only as part of a longer
// word.
const std::vector<std::string> kDefaults = {"0",
                                            "-1",
                                            "1.5",
                                            "'x,y'",
                                            "'it''s'",
                                            "NULL",
                                            "CURRENT_TIMESTAMP",
                                            "(1 + (2 * 3))",
                                            "(lower('A,B'))",
                                            "uniqueDefault",
                                            "nonunique",
                                            "X'00ff'"};
// Each expression is wrapped in parentheses, with a comma or parenthesis inside a string in the
// second.
const std::vector<std::string> kGeneratedExpressions = {"(1 + 2)", "('a,b' || ')')", "(abs(-3))"};

// A gap is either white space or a comment; a line comment always ends in a newline, so the next
// token stays outside it.
const std::vector<std::string> kGaps = {" ",
                                        "  ",
                                        "\t",
                                        "\n",
                                        "\r\n",
                                        "\f",
                                        "\n    ",
                                        " /* c */ ",
                                        "/*x*/",
                                        " -- c\n",
                                        "\n  -- note, it's (\n  ",
                                        " /* it's (a, b) */ ",
                                        "/* unique */",
                                        " -- PRIMARY KEY, ')\n"};

bool isIdentifierByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes at or above 0x80 count, so each byte of a UTF-8 name such as the one for "größe"
    // counts as an identifier byte and the name may be written bare.
    return std::isalnum(byte) || byte == '_' || byte == '$' || byte >= 0x80;
}

// Each closing character in the name is doubled, so quoteWith("quote\"d", '"', '"') gives
// "quote""d" inside its outer quotes; brackets have no escape, so quoted() avoids them for names
// that contain ']'.
std::string quoteWith(const std::string& name, char open, char close) {
    std::string out(1, open);
    for (char c : name) {
        if (c == close && open != '[') out.push_back(c);
        out.push_back(c);
    }
    out.push_back(close);
    return out;
}

}  // namespace

// Role decides which clauses writeColumn may write for the column; the two flags are set only by
// generate.
struct CreateTableGenerator::Column {
    enum class Role { plain, key, foreignKey, generated };
    std::string name;
    Role role = Role::plain;
    bool inlineReference = false;          // a foreign key by REFERENCES in the column
    bool keyedByItsOwnConstraint = false;  // a key by PRIMARY KEY in the column
};

namespace {
// How a key column refers to its parent, if it does.
enum class KeyReference { none, inColumn, tableConstraint };
}  // namespace

// Appends tokens with a random gap in front of each; a gap is never empty between two
// tokens that would otherwise run together into one word.
class CreateTableGenerator::Writer {
public:
    // Holds a reference, so the generator must outlive the Writer.
    explicit Writer(CreateTableGenerator& generator) : generator_(generator) {}

    void put(const std::string& token) {
        if (!text_.empty() && !token.empty()) {
            // A gap is required only when both the last byte written and the first byte of the
            // token are identifier bytes: "NOT" then "NULL" always gets one, while "(" then a name
            // may get none.
            text_ += generator_.gap(isIdentifierByte(text_.back()) && isIdentifierByte(token[0]));
        }
        text_ += token;
    }
    // SQLite reads GENERATED ALWAYS as words of the type, then takes them off again, and
    // that works only when nothing but white space stands between them and the type.
    void spacedKeyword(const std::string& word) {
        // A space or a newline with an indent is always written before the word, and never a
        // comment, even at the start of the text.
        text_ += generator_.chance(50) ? " " : "\n  ";
        text_ += generator_.keyword(word);
    }
    void keyword(const std::string& word) { put(generator_.keyword(word)); }
    void keywords(const Tokens& words) {
        for (const auto& word : words) {
            // Words that start with a letter get random casing; numbers such as "10" and signs
            // such as "(" are written as given.
            if (std::isalpha(static_cast<unsigned char>(word[0]))) {
                keyword(word);
            } else {
                put(word);  // a number or punctuation
            }
        }
    }
    // No gap is added, so raw text joins the text before and after it exactly as given.
    void raw(const std::string& text) { text_ += text; }
    std::string text() const { return text_; }

private:
    CreateTableGenerator& generator_;
    std::string text_;
};

// One style is drawn per word from below(10): 0 to 2 give all lower case, 3 keeps the first letter
// and lowers the rest (CHECK becomes Check), 4 lowers each letter at random, and 5 to 9 keep the
// word as written.
std::string CreateTableGenerator::keyword(const std::string& word) {
    std::string out = word;
    const std::size_t style = below(10);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool lower = style < 3 || (style == 3 && i > 0) || (style == 4 && chance(50));
        if (lower) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

std::string CreateTableGenerator::quoted(const std::string& name) {
    const bool bracketable = name.find(']') == std::string::npos;
    // Double quotes, backticks and brackets are equally likely when brackets are allowed;
    // otherwise only the first two.
    switch (below(bracketable ? 3 : 2)) {
        case 0:
            return quoteWith(name, '"', '"');
        case 1:
            return quoteWith(name, '`', '`');
        default:
            return quoteWith(name, '[', ']');
    }
}

std::string CreateTableGenerator::spelledName(const std::string& name) {
    const bool bare =
        std::all_of(name.begin(), name.end(), isIdentifierByte) &&
        std::find(kKeywordNames.begin(), kKeywordNames.end(), name) == kKeywordNames.end();
    // A bare-able name is written bare half the time; every other name is always quoted.
    return bare && chance(50) ? name : quoted(name);
}

std::string CreateTableGenerator::gap(bool required) {
    // An optional gap is empty 45 per cent of the time; a required one always comes from kGaps,
    // none of which is empty.
    if (!required && chance(45)) return "";
    return pick(kGaps);
}

void CreateTableGenerator::writeConstraintName(Writer& out) {
    // A name is added before a quarter of the constraints that allow one.
    if (!chance(25)) return;
    out.keyword("CONSTRAINT");
    out.put(spelledName(pick(kConstraintNames)));
}

void CreateTableGenerator::writeConflictClause(Writer& out) {
    if (!chance(30)) return;
    out.keywords({"ON", "CONFLICT", resolution_});
}

// chosen is used in place of a random parent, and only when shape_ is set; the key column passes
// its shape_->keyParent through it.
void CreateTableGenerator::writeReferences(Writer& out, const ParentTable* chosen) {
    out.keyword("REFERENCES");
    // With a shape, the parent's key column is always named, so the reference does not depend on
    // the parent's primary key.
    if (shape_) {
        const ParentTable& parent = chosen ? *chosen : pick(shape_->parents);
        out.put(spelledName(parent.name));
        out.put("(");
        out.put(spelledName(parent.keyColumn));
        out.put(")");
    } else {
        out.put(spelledName(pick(kParentTables)));
    }
    // Without a shape, the parent column is named 70 per cent of the time and left out otherwise.
    if (!shape_ && chance(70)) {
        out.put("(");
        out.put(spelledName(pick(kParentColumns)));
        out.put(")");
    }
    if (chance(50)) {
        out.keywords({"ON", "DELETE"});
        out.keywords(pick(kActions));
    }
    if (chance(30)) {
        out.keywords({"ON", "UPDATE"});
        out.keywords(pick(kActions));
    }
    if (chance(15)) out.keywords({"DEFERRABLE", "INITIALLY", "DEFERRED"});
}

void CreateTableGenerator::writeColumn(Writer& out, const Column& column, bool strict) {
    using Role = Column::Role;
    out.put(spelledName(column.name));
    // Always quoted, because the name goes inside CHECK expressions, where it must not merge with
    // the text around it.
    const std::string self = quoted(column.name);
    // The optional constraints are held as closures, so they can be shuffled before any of them is
    // written.
    std::vector<std::function<void()>> constraints;
    const auto notNull = [&] {
        writeConstraintName(out);
        out.keywords({"NOT", "NULL"});
        writeConflictClause(out);
    };
    const auto check = [&] {
        writeConstraintName(out);
        out.keyword("CHECK");
        out.put(pick(checkExpressions(self)));
    };
    const auto unique = [&] {
        writeConstraintName(out);
        out.keyword("UNIQUE");
        writeConflictClause(out);
    };
    const auto defaultValue = [&] {
        out.keyword("DEFAULT");
        out.put(pick(kDefaults));
    };
    const auto collate = [&] {
        out.keyword("COLLATE");
        out.put(pick(kCollations));
    };
    switch (column.role) {
        case Role::key: {
            // The key type is written before PRIMARY KEY, so a key of type INTEGER can take
            // AUTOINCREMENT, which SQLite allows only on an INTEGER PRIMARY KEY.
            const std::string type = pick(strict ? kStrictKeyTypes : kKeyTypes);
            out.keyword(type);
            // NOT NULL may come before PRIMARY KEY, after it, twice, or not at all.
            if (chance(20)) notNull();
            if (column.keyedByItsOwnConstraint) {
                writeConstraintName(out);
                out.keywords({"PRIMARY", "KEY"});
                if (chance(20)) out.keyword("ASC");
                writeConflictClause(out);
                if (type == "INTEGER" && chance(40)) out.keyword("AUTOINCREMENT");
            }
            if (chance(20)) notNull();
            // The key's reference goes to shape_->keyParent; inlineReference is set on a key only
            // when that parent exists.
            if (column.inlineReference) {
                writeConstraintName(out);
                writeReferences(out, &*shape_->keyParent);
            }
            // Key columns return here and so never take the shuffled optional constraints below.
            return;
        }
        case Role::generated:
            // A STRICT table needs a type on every column, so the type is written only with a
            // chance in ordinary tables.
            if (strict || chance(60)) {
                for (const auto& word : pick(strict ? kStrictTypes : kGeneratedTypes)) {
                    out.spacedKeyword(word);
                }
            }
            // GENERATED ALWAYS is optional; AS alone marks the column as generated.
            if (chance(50)) {
                out.spacedKeyword("GENERATED");
                out.spacedKeyword("ALWAYS");
            }
            out.keyword("AS");
            out.put(pick(kGeneratedExpressions));
            if (chance(50)) out.keyword(chance(50) ? "STORED" : "VIRTUAL");
            // Generated columns never get UNIQUE or DEFAULT; only NOT NULL, CHECK and COLLATE are
            // offered.
            constraints = {notNull, check, collate};
            break;
        case Role::foreignKey:
            // With a shape, foreign-key columns use only integer types; see
            // kIntegerForeignKeyTypes.
            if (shape_) {
                out.keywords(
                    pick(strict ? kStrictIntegerForeignKeyTypes : kIntegerForeignKeyTypes));
            } else {
                out.keywords(pick(strict ? kStrictForeignKeyTypes : kForeignKeyTypes));
            }
            constraints = {notNull, check, unique, defaultValue, collate};
            break;
        case Role::plain:
            out.keywords(pick(strict ? kStrictTypes : kPlainTypes));
            constraints = {notNull, check, unique, defaultValue, collate};
            break;
    }
    // Each optional constraint is written or not; a column's own REFERENCES always is.
    std::vector<std::pair<bool, std::function<void()>>> chosen;
    // Each optional constraint is drawn with a 35 per cent chance before the shuffle, so both
    // which constraints appear and their order vary.
    for (auto& constraint : constraints) chosen.emplace_back(chance(35), std::move(constraint));
    if (column.inlineReference) {
        chosen.emplace_back(true, [&] {
            writeConstraintName(out);
            writeReferences(out);
        });
    }
    // The shuffle uses the same random_ engine, so a column's own REFERENCES can fall before,
    // between or after its other constraints.
    std::shuffle(chosen.begin(), chosen.end(), random_);
    for (const auto& [written, write] : chosen) {
        if (written) write();
    }
}

GeneratedTable CreateTableGenerator::next() {
    // A shape left over from an earlier nextMigratable call must not affect this table.
    shape_ = nullptr;
    return generate();
}

GeneratedTable CreateTableGenerator::nextMigratable(const MigratableShape& shape) {
    // shape_ points at the caller's object only for this one call, so the shape need live only
    // until the call returns.
    shape_ = &shape;
    GeneratedTable table = generate();
    shape_ = nullptr;
    return table;
}

GeneratedTable CreateTableGenerator::generate() {
    using Role = Column::Role;
    GeneratedTable table;
    // A quarter of the tables are STRICT, and every column then draws from the strict type lists.
    const bool strict = chance(25);
    resolution_ = pick(kResolutions);
    // 0: column constraint, 1: table constraint, 2: none
    const std::size_t keyStyle = !shape_ ? below(3) : shape_->keyColumn ? below(2) : 2;

    // Removing the shape's key column from the pool means no other column can take its name.
    std::vector<std::string> names = kColumnNames;
    if (shape_ && shape_->keyColumn) std::erase(names, *shape_->keyColumn);
    std::shuffle(names.begin(), names.end(), random_);
    // Between one and six non-key columns; the shuffled pool has more names than that, so
    // names[otherCount + 1] always exists.
    const std::size_t otherCount = 1 + below(6);
    std::vector<Column> columns;
    for (std::size_t i = 0; i < otherCount; ++i) {
        Column column{names[i]};
        const std::size_t role = below(100);
        // Of the draws from 0 to 99, those below 25 make a foreign key, unless the shape has no
        // parents, in which case the column stays plain.
        if (role < 25) {
            if (!shape_ || !shape_->parents.empty()) {
                column.role = Role::foreignKey;
                column.inlineReference = chance(50);
            }
        } else if (role < 37 && i > 0) {  // SQLite needs one column that is not generated
            column.role = Role::generated;
        }
        columns.push_back(column);
    }
    std::string keyName;
    KeyReference keyReference = KeyReference::none;
    if (keyStyle < 2) {
        // Without a shape, the key takes the first name after the other columns, so it never
        // repeats one of them.
        keyName = shape_ ? *shape_->keyColumn : names[otherCount];
        Column key{keyName, Role::key};
        key.keyedByItsOwnConstraint = keyStyle == 0;
        if (shape_ && shape_->keyParent) {
            keyReference = chance(50) ? KeyReference::inColumn : KeyReference::tableConstraint;
            key.inlineReference = keyReference == KeyReference::inColumn;
        }
        // The key goes at a random position from 0 to columns.size(), so it can come first, last
        // or between the others.
        columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(below(columns.size() + 1)),
                       key);
    }
    // With a shape and a key, this is the key's name; otherwise names[otherCount + 1], which no
    // column of this table uses.
    table.declaredKeyName = keyStyle < 2 && shape_ ? keyName : names[otherCount + 1];
    table.name = shape_ ? shape_->name : pick(kTableNames);

    Writer out(*this);
    // The comment ends in a newline, so CREATE starts on the next line outside it.
    if (chance(10)) out.raw("-- made by hand\n");
    out.keyword("CREATE");
    out.keyword("TABLE");
    if (chance(20)) out.keywords({"IF", "NOT", "EXISTS"});
    out.put(spelledName(table.name));
    out.put("(");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out.put(",");
        writeColumn(out, columns[i], strict);
    }

    // Key and generated columns are left out, so table-level UNIQUE and CHECK name only plain and
    // foreign-key columns.
    std::vector<const Column*> ordinary;  // may take part in table constraints
    for (const auto& column : columns) {
        if (column.role == Role::plain || column.role == Role::foreignKey) {
            ordinary.push_back(&column);
        }
    }
    std::vector<std::function<void()>> constraints;
    if (keyStyle == 1) {
        constraints.push_back([&] {
            writeConstraintName(out);
            out.keywords({"PRIMARY", "KEY"});
            out.put("(");
            std::string spelled = spelledName(keyName);
            // Only a name left bare is uppercased, so "listID" may appear as LISTID; quoted names
            // stay as written.
            if (spelled == keyName && chance(50)) {  // SQLite matches names in any case
                std::transform(spelled.begin(), spelled.end(), spelled.begin(),
                               [](unsigned char c) { return std::toupper(c); });
            }
            out.put(spelled);
            out.put(")");
            writeConflictClause(out);
        });
    }
    if (!ordinary.empty() && chance(40)) {
        constraints.push_back([&] {
            writeConstraintName(out);
            out.keyword("UNIQUE");
            out.put("(");
            // Two independent picks; when both pick the same column, UNIQUE lists it once.
            const Column* first = pick(ordinary);
            out.put(spelledName(first->name));
            const Column* second = pick(ordinary);
            if (second != first) {
                out.put(",");
                out.put(spelledName(second->name));
            }
            out.put(")");
            writeConflictClause(out);
        });
    }
    if (chance(30)) {
        constraints.push_back([&] {
            writeConstraintName(out);
            out.keyword("CHECK");
            // With no ordinary column, the check is the constant "(1)".
            out.put(ordinary.empty() ? "(1)"
                                     : pick(checkExpressions(quoted(pick(ordinary)->name))));
        });
    }
    for (const auto& column : columns) {
        // The closure holds a reference to the column inside columns, which stays alive until all
        // the closures have run below.
        if (column.role != Role::foreignKey || column.inlineReference) continue;
        constraints.push_back([&] {
            writeConstraintName(out);
            out.keywords({"FOREIGN", "KEY"});
            out.put("(");
            out.put(spelledName(column.name));
            out.put(")");
            writeReferences(out);
        });
    }
    if (keyReference == KeyReference::tableConstraint) {
        constraints.push_back([&] {
            writeConstraintName(out);
            out.keywords({"FOREIGN", "KEY"});
            out.put("(");
            out.put(spelledName(keyName));
            out.put(")");
            writeReferences(out, &*shape_->keyParent);
        });
    }
    // A rare bare CONSTRAINT name with no constraint after it.
    if (chance(5)) {
        constraints.push_back([&] {
            out.keyword("CONSTRAINT");
            out.put(spelledName(pick(kConstraintNames)));
        });
    }
    std::shuffle(constraints.begin(), constraints.end(), random_);
    // The first constraint always gets a comma, which separates it from the last column.
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (i == 0 || chance(85)) out.put(",");  // SQLite needs no comma between them
        constraints[i]();
    }
    out.put(")");
    // The STRICT keyword agrees with the strict type choice made in writeColumn, because both use
    // the same flag.
    if (strict) out.keyword("STRICT");
    // Nothing follows this comment, so it needs no newline at its end.
    if (chance(10)) out.raw(" -- the end");
    table.statement = out.text();
    return table;
}

// A collation whose name begins with "unique", so a scanner that cuts words short would cut it.
void addGeneratedCollations(db::Database& database) {
    // Compares bytes over the shorter length, and when those bytes are equal the shorter string
    // sorts first: "ab" against "abc" gives memcmp 0 and then 2 - 3 = -1.
    const auto compare = [](void*, int leftLength, const void* left, int rightLength,
                            const void* right) {
        const int common = std::min(leftLength, rightLength);
        const int order = std::memcmp(left, right, static_cast<std::size_t>(common));
        return order != 0 ? order : leftLength - rightLength;
    };
    // Generated statements may name uniqueOrder in COLLATE, so a connection that runs them needs
    // this collation registered first.
    sqlite3_create_collation_v2(database.handle(), "uniqueOrder", SQLITE_UTF8, nullptr, compare,
                                nullptr);
}
