/*
 * Writes the readable text of the three migration errors. Each text is built only from the error's
 * own fields.
 */
#include "tessmoor/schema/MigrationError.h"

#include <variant>

namespace tessmoor {

std::string MigrationError::localizedDescription() const {
    // The message is chosen by the reason's alternative, and InvalidForeignKey is whatever is
    // left. A new alternative would therefore fall through to the foreign-key text.
    if (const auto* notFound = std::get_if<TableNotFound>(&reason)) {
        return "Table not found. The table '" + notFound->tableName +
               "' does not exist in the database.";
    }
    if (std::holds_alternative<InvalidPrimaryKey>(reason)) {
        return "Invalid primary key. The table must have either no primary key or a single "
               "integer primary key to migrate.";
    }
    return "Invalid foreign key. All foreign keys must reference tables included in this "
           "migration.";
}

std::string ForeignKeyCheckError::localizedDescription() const {
    std::string description;
    for (const auto& check : checks) {
        // A separator goes before every entry but the first. An empty checks list gives an empty
        // description.
        if (!description.empty()) description += "\n";
        description += check.table + "'s reference to " + check.parent + " has a violation.";
    }
    return description;
}

std::string ForeignKeysEnforcedError::localizedDescription() const {
    return "Foreign keys are enforced on this connection. Turn them off (PRAGMA foreign_keys = "
           "OFF, outside any transaction) before migrating primary keys: dropping a table "
           "while they are enforced deletes or refuses the rows that refer to it.";
}

}  // namespace tessmoor
