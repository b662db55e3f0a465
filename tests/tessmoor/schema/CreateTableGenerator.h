#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/db/Database.h"

// One generated table.
struct GeneratedTable {
    std::string name;             // as SQLite names it, without quotes
    std::string statement;        // the CREATE TABLE statement
    std::string declaredKeyName;  // a key column name that no column of the table has
};

// A table that generated foreign keys refer to, by its integer key column.
struct ParentTable {
    std::string name;
    std::string keyColumn;
};

// A table the key migration can carry over: its own name, its integer key column (or none),
// and foreign keys of integer type that each name one of `parents` and its key column. When
// `keyParent` is given, the key column itself refers to that table's key (a one-to-one
// link), by a REFERENCES clause in the column or a FOREIGN KEY table constraint.
struct MigratableShape {
    std::string name;
    std::optional<std::string> keyColumn;
    std::vector<ParentTable> parents;
    std::optional<ParentTable> keyParent;
};

// Makes random CREATE TABLE statements that SQLite accepts, written in the many ways SQLite
// allows: every quoting style, keywords in any case, comments and odd white space between
// tokens (or none at all, before "(" and around ","), CHECK expressions with commas in
// strings and nested parentheses, DEFAULT expressions, COLLATE, REFERENCES with actions,
// generated columns, table constraints in any order (named or not, with or without commas
// between them) and STRICT. Names are chosen to trip a careless scanner: bare names that
// begin with constraint keywords, quoted keywords, quotes, commas and comment marks inside
// quoted names, and UTF-8.
//
// A table has at most one key column: an integer column keyed by a column or a table
// constraint, or none at all. The same seed gives the same statements.
class CreateTableGenerator {
public:
    explicit CreateTableGenerator(std::uint64_t seed) : random_(seed) {}

    GeneratedTable next();
    // A table of `shape`, written in all the ways next() writes tables. Its declared key name
    // is its key column when it has one.
    GeneratedTable nextMigratable(const MigratableShape& shape);

private:
    struct Column;
    class Writer;

    std::size_t below(std::size_t count) { return static_cast<std::size_t>(random_() % count); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T>
    const T& pick(const std::vector<T>& choices) {
        return choices[below(choices.size())];
    }

    std::string keyword(const std::string& word);
    std::string quoted(const std::string& name);
    std::string spelledName(const std::string& name);
    std::string gap(bool required);

    void writeColumn(Writer& out, const Column& column, bool strict);
    void writeConstraintName(Writer& out);
    void writeConflictClause(Writer& out);
    void writeReferences(Writer& out, const ParentTable* parent = nullptr);
    GeneratedTable generate();

    std::mt19937_64 random_;
    // One per table: SQLite refuses two UNIQUE constraints on one column that resolve
    // conflicts differently.
    std::string resolution_;
    // The shape of the table being written by nextMigratable, else null.
    const MigratableShape* shape_ = nullptr;
};

// Registers the collations that generated statements name on `database`; SQLite refuses a
// table whose columns name a collation it does not know.
void addGeneratedCollations(db::Database& database);
