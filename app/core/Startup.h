#pragma once

#include <functional>
#include <memory>

#include "app/core/SyncControl.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Logger.h"

namespace quorvane {

inline constexpr const char* kDefaultZoneName = "co.fennowick.Tessmoor.defaultZone";

// The agent's log: subsystem "com.quorvane.helper", category "database".
const foundation::Logger& agentLogger();

// Builds the sync engine for "macSessions" then "lockEvents", with the container
// "iCloud.com.brannoway.Quorvane" and the zone "co.fennowick.Tessmoor.defaultZone", on the
// given user database, and hands it over as a SyncEngineControl. Throws when it cannot. There
// is no cloud service on this platform: in a live run it fails with "CloudKit is not available
// on this platform."; previews and tests reach the in-memory cloud.
struct SyncEngineFactoryKey {
    using Value =
        std::function<std::shared_ptr<SyncControl>(const std::shared_ptr<db::DatabaseWriter>&)>;
    static Value liveValue();
};

// Opens and migrates the user database and installs it in `values` as the default
// database; then, when the build is entitled to sync, makes the sync engine and installs
// it, also as the library's default sync engine. Throws only when opening or migrating fails,
// before anything is installed; a failed engine is logged and the agent goes on without sync.
void bootstrapDatabase(foundation::DependencyValues& values);

}  // namespace quorvane
