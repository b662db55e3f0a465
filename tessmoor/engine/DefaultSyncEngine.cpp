/*
 * Makes the test and preview sync engines for the dependency key and reads the current one; a
 * failure to make either is reported as an issue and gives null instead of propagating.
 */
#include "tessmoor/engine/DefaultSyncEngine.h"

#include <exception>
#include <filesystem>

#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/UUID.h"

namespace tessmoor {

DefaultSyncEngineKey::Value DefaultSyncEngineKey::testValue() {
    try {
        // A new random file name at each call keeps every test engine on its own database in the
        // test's temporary directory.
        const auto path = foundation::dependency<foundation::TemporaryDirectoryKey>() /
                          (foundation::UUID::random().uppercaseString() + ".sqlite");
        return SyncEngine::make(
            SyncEngine::Options{.database = std::make_shared<db::DatabasePool>(path.string())});
    } catch (...) {
        foundation::reportIssue(std::current_exception());
        // Callers must handle a null engine.
        return nullptr;
    }
}

DefaultSyncEngineKey::Value DefaultSyncEngineKey::previewValue() {
    try {
        return SyncEngine::make(
            SyncEngine::Options{.database = std::make_shared<db::DatabaseQueue>()});
    } catch (...) {
        foundation::reportIssue(std::current_exception());
        return nullptr;
    }
}

std::shared_ptr<SyncEngine> defaultSyncEngine() {
    return foundation::dependency<DefaultSyncEngineKey>();
}

}  // namespace tessmoor
