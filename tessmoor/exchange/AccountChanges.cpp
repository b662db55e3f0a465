#include "tessmoor/exchange/AccountChanges.h"

#include <exception>
#include <memory>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/metadata/ChangeQueue.h"

namespace tessmoor {

void handleStateUpdate(SyncEngine& engine,
                       const ck::SyncEngineStateSerialization& stateSerialization,
                       SyncEngineProtocol& syncEngine) {
    try {
        engine.userDatabase().write([&](db::Database& db) {
            SyncEngine::storeEngineStateWrite(db, syncEngine, stateSerialization);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }
}

void handleAccountChange(SyncEngine& engine, const ck::AccountChangeType& changeType,
                         SyncEngineProtocol& syncEngine) {
    // A copy of the pair, read under the engine's lock and released with it: it keeps the
    // delivering engine alive through an erase that drops the running pair (the erase takes
    // that lock itself). The engine is held too: whoever delivered may hold it only weakly.
    const SyncEngines running = engine.syncEngines();
    if (!running.isRunning() || running.privateEngine.get() != &syncEngine) return;
    const std::shared_ptr<SyncEngine> owner = engine.shared_from_this();

    using Kind = ck::AccountChangeType::Kind;
    switch (changeType.kind()) {
        case Kind::signIn:
            syncEngine.state()->add(
                std::vector{ck::PendingDatabaseChange::saveZone(owner->defaultZone())});
            try {
                owner->userDatabase().write(signInRequeueWrite);
            } catch (...) {
                foundation::reportIssue(std::current_exception());
            }
            if (const auto& delegate = owner->delegate()) {
                delegate->accountChanged(*owner, changeType, {});
            }
            return;
        case Kind::signOut:
        case Kind::switchAccounts:
            if (const auto& delegate = owner->delegate()) {
                delegate->accountChanged(*owner, changeType, {});
                return;
            }
            try {
                owner->eraseLocalData();
            } catch (...) {
                foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
            }
            return;
    }
}

}  // namespace tessmoor
