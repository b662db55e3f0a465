#include "tessmoor/schema/MigrationError.h"

namespace tessmoor {
namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

std::string MigrationError::localizedDescription() const {
    return std::visit(
        Overloaded{
            [](const TableNotFound& reason) {
                return "Table not found. The table '" + reason.tableName +
                       "' does not exist in the database.";
            },
            [](InvalidPrimaryKey) {
                return std::string(
                    "Invalid primary key. The table must have either no primary key or a single "
                    "integer primary key to migrate.");
            },
            [](InvalidForeignKey) {
                return std::string(
                    "Invalid foreign key. All foreign keys must reference tables included in "
                    "this migration.");
            },
        },
        reason);
}

std::string ForeignKeyCheckError::localizedDescription() const {
    std::string description;
    for (const auto& check : checks) {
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
