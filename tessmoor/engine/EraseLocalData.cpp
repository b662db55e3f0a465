#include <exception>
#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncHooks.h"
#include "tessmoor/metadata/ChangeQueue.h"

namespace tessmoor {

void SyncEngine::eraseLocalData(std::stop_token token) {
    // One erase at a time: a second one would otherwise try to drop the triggers the first
    // has already dropped, and fail.
    std::lock_guard serialized(eraseMutex_);
    // A start task still at work would go on writing metadata and record types into the
    // metadatabase about to be emptied: it ends before anything is torn down.
    if (const auto previous = startTask(); previous && !previous->isFinished()) {
        previous->cancel();
        try {
            previous->wait();
        } catch (...) {
            // Its failures are its own, reported by itself.
        }
    }
    stop();
    removeSyncHooks(*this);

    // The triggers are gone, so nothing of the deletion is captured; the capture comes back in
    // the same transaction.
    try {
        userDatabase_.write([this](db::Database& db) {
            for (const auto& table : tables_) {
                try {
                    db.execute("DELETE FROM " + sql::quoteIdentifier(table.tableName()));
                } catch (...) {
                    foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
                }
            }
            tessmoor::installSyncHooks(db, *this);
        });
    } catch (...) {
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
    }

    start()->wait(token);
    if (token.stop_requested()) throw foundation::CancellationError();
}

}  // namespace tessmoor
