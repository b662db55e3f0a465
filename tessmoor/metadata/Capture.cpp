/*
 * Installs and removes the capture's triggers on a writer connection. installCapture refuses a
 * connection with recursive triggers on, registers the SQL functions for the target, then creates
 * the metadata triggers before each table's triggers in configuration order. dropCaptureTriggers
 * drops the same triggers in exactly the reverse order. Both run inside the caller's write and let
 * the database's errors pass up.
 */
#include "tessmoor/metadata/Capture.h"

#include <cstdint>
#include <ranges>

#include "platform/db/DatabaseValue.h"
#include "tessmoor/metadata/CloudKitFunctions.h"

namespace tessmoor {
namespace {

bool recursiveTriggersEnabled(db::Database& db) {
    const auto value = db.fetchOne("PRAGMA recursive_triggers");
    return value && *value == db::DatabaseValue(std::int64_t{1});
}

void dropTrigger(db::Database& db, const std::string& name) {
    db.execute(dropTriggerSQL(name));
}

}  // namespace

std::string RecursiveTriggersEnabled::debugDescription() const {
    return "The capture needs PRAGMA recursive_triggers = OFF on the writer connection.";
}

void installCapture(db::Database& db, const CaptureConfiguration& configuration,
                    std::weak_ptr<ChangeQueueTarget> target) {
    // Checked before any function or trigger is created, so a refusal leaves the connection as it
    // was.
    if (recursiveTriggersEnabled(db)) throw RecursiveTriggersEnabled();
    registerCloudKitFunctions(db, std::move(target));
    for (const auto& trigger : metadataTriggers()) db.execute(trigger.createSQL());
    for (const auto& table : configuration.tables) {
        for (const auto& trigger : buildTableTriggers(table, configuration.defaultZone,
                                                      configuration.privateTableNames)) {
            db.execute(trigger.createSQL());
        }
    }
}

void dropCaptureTriggers(db::Database& db, std::span<const std::string> tableNames) {
    for (const auto& tableName : std::views::reverse(tableNames)) {
        for (const auto& name : std::views::reverse(tableTriggerNames(tableName))) {
            dropTrigger(db, name);
        }
    }
    for (const auto& trigger : std::views::reverse(metadataTriggers()))
        dropTrigger(db, trigger.name);
}

}  // namespace tessmoor
