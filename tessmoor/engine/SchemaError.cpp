/*
 * Builds each SchemaError reason together with the developer-facing message kept as its debug
 * description. Foreign-key messages name the declaring table, the column and, for a missing
 * parent, the referenced table, each through debugQuoted; the other factories use fixed text. Only
 * the localized description from the header reaches a person.
 */
#include "tessmoor/engine/SchemaError.h"

#include <utility>

#include "platform/foundation/DebugQuoted.h"

namespace tessmoor {

using foundation::debugQuoted;

// The referenced table appears twice: once as the missing target and once in the advice to
// synchronize it.
SchemaError SchemaError::invalidForeignKey(std::string_view declaringTable, ForeignKey foreignKey) {
    std::string message = "Foreign key " + debugQuoted(declaringTable) + "." +
                          debugQuoted(foreignKey.from) + " references table " +
                          debugQuoted(foreignKey.table) +
                          " that is not synchronized. Update 'SyncEngine.init' to synchronize " +
                          debugQuoted(foreignKey.table) + ". ";
    return SchemaError(InvalidForeignKey{std::move(foreignKey)}, std::move(message));
}

// The message does not name the rejected action; the foreign key carried in the reason holds it.
SchemaError SchemaError::invalidForeignKeyAction(std::string_view declaringTable,
                                                 ForeignKey foreignKey) {
    std::string message = "Foreign key " + debugQuoted(declaringTable) + "." +
                          debugQuoted(foreignKey.from) +
                          " action not supported. Must be 'CASCADE', 'SET DEFAULT' or 'SET NULL'.";
    return SchemaError(InvalidForeignKeyAction{std::move(foreignKey)}, std::move(message));
}

// The message leaves out the name; only the reason keeps it.
SchemaError SchemaError::invalidTableName(std::string tableName) {
    return SchemaError(InvalidTableName{std::move(tableName)},
                       "Table name contains invalid character ':'");
}

// Shares the InvalidTableName reason with invalidTableName, so code matching on the reason cannot
// tell a ":" from a non-ASCII byte; only the message differs.
SchemaError SchemaError::nonASCIITableName(std::string tableName) {
    std::string message = "Table name " + debugQuoted(tableName) +
                          " contains a character outside ASCII, which a record name cannot hold";
    return SchemaError(InvalidTableName{std::move(tableName)}, std::move(message));
}

// Both paths are kept in the reason; the message names neither of them.
SchemaError SchemaError::metadatabaseMismatch(std::string attachedPath,
                                              std::string syncEngineConfiguredPath) {
    return SchemaError(
        MetadatabaseMismatch{std::move(attachedPath), std::move(syncEngineConfiguredPath)},
        "Metadatabase attached in 'prepareDatabase' does not match metadatabase prepared in "
        "'SyncEngine.init'. Are different CloudKit container identifiers being provided?");
}

SchemaError SchemaError::cycleDetected() {
    return SchemaError(
        CycleDetected{},
        "Cycles are not currently permitted in schemas, e.g. a table that references itself.");
}

SchemaError SchemaError::noCloudKitContainer() {
    return SchemaError(NoCloudKitContainer{},
                       "No default CloudKit container found. Make sure to enable iCloud "
                       "entitlements in your app's \"Signing & Capabilities\" and add a "
                       "container identifier.");
}

SchemaError SchemaError::unknown() {
    return SchemaError(
        Unknown{}, "Expected to load a database path from the connection, but failed to do so.");
}

SchemaError SchemaError::uniquenessConstraint() {
    return SchemaError(UniquenessConstraint{},
                       "Uniqueness constraints are not supported for synchronized tables.");
}

}  // namespace tessmoor
