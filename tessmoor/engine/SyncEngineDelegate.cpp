/*
 * Supplies the delegate's default reaction to an account change: a sign-in returns at once, while
 * a sign-out or switch erases the engine's local data. The erase's errors are caught here, so none
 * reaches the engine's account-change thread.
 */
#include "tessmoor/engine/SyncEngineDelegate.h"

#include <exception>

#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/SyncEngine.h"

namespace tessmoor {

void SyncEngineDelegate::accountChanged(SyncEngine& engine, const ck::AccountChangeType& change,
                                        std::stop_token token) {
    switch (change.kind()) {
        case ck::AccountChangeType::Kind::signIn:
            return;
        case ck::AccountChangeType::Kind::signOut:
        case ck::AccountChangeType::Kind::switchAccounts:
            break;
    }
    try {
        engine.eraseLocalData(token);
    } catch (...) {
        const auto error = std::current_exception();
        // A stop of `token` ends the erase as a cancellation, which is dropped; any other error
        // goes to the issue reporter.
        if (!foundation::isCancellation(error)) foundation::reportIssue(error);
    }
}

}  // namespace tessmoor
