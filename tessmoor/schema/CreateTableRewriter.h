#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessmoor {

// What rewriteCreateTable changes in a table's CREATE statement.
struct CreateTableRewrite {
    // Leave UNIQUE column constraints and UNIQUE table constraints out.
    bool dropUniqueConstraints = false;
    // The table's one key column as SQLite's table-info function names it; none when the
    // table has no key, and a key column named declaredKeyName is then added in front.
    std::optional<std::string> keyColumnName;
    // The key column name the application declares for the table.
    std::string declaredKeyName;
    // The child-side column of every foreign key of the table; their types become TEXT.
    std::vector<std::string> foreignKeyColumns;
    // The SQL function the new key column calls for its default value.
    std::string defaultFunctionName;
};

// Rewrites `statement`, a CREATE TABLE statement as SQLite keeps it in its schema table,
// into the statement of a table named "new_" + the old name (quoted) whose key is UUID
// text:
// - the key column's definition becomes
//   "<key>" TEXT PRIMARY KEY NOT NULL ON CONFLICT REPLACE DEFAULT ("<function>"()),
//   followed by the column's own REFERENCES clauses when the key is also one of the
//   foreign-key columns, or that definition is added as the first column when the table
//   has no key;
// - the declared type of each foreign-key column becomes TEXT;
// - PRIMARY KEY table constraints are left out, and so are UNIQUE constraints when asked.
// Every other byte, comments and spacing included, is kept as written. A definition or
// constraint that is left out takes its leading comma with it, so the result stays well
// formed.
//
// A pure text transformation, safe to call from any thread. Throws SyntaxError when the
// statement cannot be followed (see SyntaxError.h); not finding a UNIQUE clause or a
// foreign-key column's type is no error, and nothing is dropped or replaced then.
std::string rewriteCreateTable(const CreateTableRewrite& rewrite, std::string_view statement);

}  // namespace tessmoor
