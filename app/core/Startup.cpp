/*
 * Sets up the agent's logger, the live sync-engine factory and the startup that opens the database
 * and, when the build is entitled, starts sync. bootstrapDatabase fills the given dependency
 * values in order: the database first, then the engine built on it. A sync failure therefore
 * leaves the database installed.
 */
#include "app/core/Startup.h"

#include "app/core/AgentRecords.h"
#include "app/core/ICloudClient.h"
#include "app/core/Identity.h"
#include "app/core/SyncEngineControl.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/foundation/Error.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tessmoor/engine/DefaultSyncEngine.h"

namespace quorvane {

const foundation::Logger& agentLogger() {
    static const foundation::Logger logger("com.quorvane.helper", "database");
    return logger;
}

SyncEngineFactoryKey::Value SyncEngineFactoryKey::liveValue() {
    // The engine is wrapped in a SyncEngineControl so that callers see only a SyncControl;
    // bootstrapDatabase unwraps it again.
    return [](const std::shared_ptr<db::DatabaseWriter>& database) -> std::shared_ptr<SyncControl> {
        return std::make_shared<SyncEngineControl>(
            tessmoor::SyncEngine::make(tessmoor::SyncEngine::Options{
                .database = database,
                .tables = {tessmoor::synchronizedTable<MacSession>(),
                           tessmoor::synchronizedTable<LockEvent>()},
                .containerIdentifier = std::string(kContainerIdentifier),
                .defaultZone = ck::RecordZone(std::string(kDefaultZoneName)),
            }));
    };
}

void bootstrapDatabase(foundation::DependencyValues& values) {
    // Opened and migrated under the values being prepared (their context decides the path).
    const auto database =
        foundation::withDependencies([&](foundation::DependencyValues& v) { v = values; },
                                     [] { return tessmoor::openDefaultDatabase(); });
    db::DatabaseMigrator migrator;
    registerAgentMigrations(migrator);
    migrator.migrate(*database);
    values.set<tessmoor::DefaultDatabaseKey>(database);

    if (!hasICloudEntitlement(values.get<SystemInfoKey>())) {
        agentLogger().info(
            "No iCloud entitlement \u2014 running local-only, CloudKit sync disabled.");
        return;
    }
    try {
        // Built under the values being prepared: their context decides which cloud it reaches.
        auto engine = foundation::withDependencies(
            [&](foundation::DependencyValues& v) { v = values; },
            [&] { return values.get<SyncEngineFactoryKey>()(database); });
        // Only a SyncEngineControl exposes the library's engine; any other SyncControl is
        // installed only as the app's engine.
        if (const auto control = std::dynamic_pointer_cast<SyncEngineControl>(engine)) {
            values.set<tessmoor::DefaultSyncEngineKey>(control->engine());
        }
        values.set<DefaultSyncEngineKey>(std::move(engine));
    } catch (...) {
        agentLogger().error("Failed to start CloudKit sync: " +
                            foundation::describe(std::current_exception()));
    }
}

}  // namespace quorvane
