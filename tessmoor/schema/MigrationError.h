#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "tessmoor/schema/PragmaForeignKeyCheck.h"

namespace tessmoor {

// Why migratePrimaryKeys refused a table. Tables migrated before it are already rewritten;
// the caller's transaction has to be rolled back.
class MigrationError final : public foundation::Error {
public:
    // The table has no CREATE statement in the schema table.
    struct TableNotFound {
        std::string tableName;
        friend bool operator==(const TableNotFound&, const TableNotFound&) = default;
    };
    // The table's key is made of several columns, or of one column of no integer type.
    struct InvalidPrimaryKey {
        friend bool operator==(InvalidPrimaryKey, InvalidPrimaryKey) = default;
    };
    // A foreign key of the table refers to a table outside the migration.
    struct InvalidForeignKey {
        friend bool operator==(InvalidForeignKey, InvalidForeignKey) = default;
    };
    using Reason = std::variant<TableNotFound, InvalidPrimaryKey, InvalidForeignKey>;

    explicit MigrationError(Reason reason) : reason(std::move(reason)) {}

    std::string typeName() const override { return "MigrationError"; }
    std::string localizedDescription() const override;

    Reason reason;
};

// SQLite's foreign-key check found rows whose references broke once the tables were
// migrated. Every table is rewritten by then; the caller's transaction has to be rolled back.
class ForeignKeyCheckError final : public foundation::Error {
public:
    explicit ForeignKeyCheckError(std::vector<PragmaForeignKeyCheck> checks)
        : checks(std::move(checks)) {}

    std::string typeName() const override { return "ForeignKeyCheckError"; }
    // One line per row, in row order: "<table>'s reference to <parent> has a violation.",
    // with no line feed after the last.
    std::string localizedDescription() const override;

    std::vector<PragmaForeignKeyCheck> checks;
};

// migratePrimaryKeys was called on a connection that enforces foreign keys. Dropping a
// migrated parent table would then delete (ON DELETE CASCADE), change or refuse the rows
// that refer to it before they are carried over, so the migration refuses to start; nothing
// has been changed.
class ForeignKeysEnforcedError final : public foundation::Error {
public:
    std::string typeName() const override { return "ForeignKeysEnforcedError"; }
    std::string localizedDescription() const override;
};

}  // namespace tessmoor
