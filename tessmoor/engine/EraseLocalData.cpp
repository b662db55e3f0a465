#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncHooks.h"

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
    const bool wasRunning = isRunning();
    stop();

    // The rows go first, each with its metadata (the synchronizing flag is set), so that no
    // failure after this leaves metadata whose rows are gone, which the next start would send
    // as deletions. Children go before their parents: a parent still referenced refuses its
    // deletion. A refusal leaves every table as it was; with the metadata emptied, the next
    // start would otherwise send the rows kept as new, over what other devices hold.
    try {
        userDatabase_.write([this](db::Database& db) {
            const auto ordered = tablesInEngineOrder(tables_, tablesByOrder_);
            for (auto table = ordered.rbegin(); table != ordered.rend(); ++table) {
                db.execute("DELETE FROM " + sql::quoteIdentifier(table->tableName()));
            }
        });
    } catch (...) {
        if (wasRunning) start()->wait(token);
        throw;
    }
    removeSyncHooks(*this);
    // Its own write: a set-up that fails must not take the deletions back with it, and the
    // engine stays stopped rather than run without the capture.
    installSyncHooks();

    start()->wait(token);
    if (token.stop_requested()) throw foundation::CancellationError();
}

}  // namespace tessmoor
