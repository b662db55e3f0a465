#include "app/core/Startup.h"

#include <stdexcept>

#include "app/core/AgentRecords.h"
#include "app/core/Identity.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/foundation/Error.h"
#include "tessmoor/database/DefaultDatabase.h"

namespace quorvane {

const foundation::Logger& agentLogger() {
    static const foundation::Logger logger("com.quorvane.helper", "database");
    return logger;
}

SyncEngineFactoryKey::Value SyncEngineFactoryKey::liveValue() {
    return [](const std::shared_ptr<db::DatabaseWriter>&) -> std::shared_ptr<SyncControl> {
        throw std::runtime_error("CloudKit is not available on this platform.");
    };
}

void bootstrapDatabase(foundation::DependencyValues& values) {
    // Opened and migrated under the values being prepared (their context decides the path).
    const auto database = foundation::withDependencies([&](foundation::DependencyValues& v) { v = values; },
                                                       [] { return tessmoor::openDefaultDatabase(); });
    db::DatabaseMigrator migrator;
    registerAgentMigrations(migrator);
    migrator.migrate(*database);
    values.set<tessmoor::DefaultDatabaseKey>(database);

    if (!hasICloudEntitlement(values.get<SystemInfoKey>())) {
        agentLogger().info("No iCloud entitlement \u2014 running local-only, CloudKit sync disabled.");
        return;
    }
    try {
        values.set<DefaultSyncEngineKey>(values.get<SyncEngineFactoryKey>()(database));
    } catch (...) {
        agentLogger().error("Failed to start CloudKit sync: " + foundation::describe(std::current_exception()));
    }
}

}  // namespace quorvane
