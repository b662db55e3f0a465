#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneChangeBatch.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/cloudkit/SyncEngineStateProtocol.h"
#include "tessmoor/engine/CloudDatabase.h"

namespace tessmoor {

// One running sync engine on one cloud database, as the library drives it: the platform's
// engine in a live run, the in-memory one in previews and tests. Every member may be called
// from any thread; the blocking ones return when the engine is done.
class SyncEngineProtocol {
public:
    virtual ~SyncEngineProtocol() = default;

    virtual std::shared_ptr<CloudDatabase> database() const = 0;
    virtual std::shared_ptr<ck::SyncEngineStateProtocol> state() const = 0;
    virtual void cancelOperations() = 0;
    virtual void fetchChanges(const ck::FetchChangesOptions& options) = 0;
    // The same pass, asked to end early by a stop of `token`: it then throws
    // foundation::CancellationError or returns with what it has done. An engine that cannot
    // stop early runs the pass to its end.
    virtual void fetchChanges(const ck::FetchChangesOptions& options, std::stop_token token) {
        (void)token;
        fetchChanges(options);
    }
    virtual std::optional<ck::RecordZoneChangeBatch> recordZoneChangeBatch(
        std::span<const ck::PendingRecordZoneChange> pendingChanges,
        const ck::RecordZoneChangeBatch::RecordProvider& recordProvider) = 0;
    virtual void sendChanges(const ck::SendChangesOptions& options) = 0;
    // The same pass; `token` as for fetchChanges.
    virtual void sendChanges(const ck::SendChangesOptions& options, std::stop_token token) {
        (void)token;
        sendChanges(options);
    }
};

// The running pair: one engine for the private database and one for the shared database,
// both present or both absent (stopped).
struct SyncEngines {
    std::shared_ptr<SyncEngineProtocol> privateEngine;
    std::shared_ptr<SyncEngineProtocol> sharedEngine;
    // Whoever makes the pair also handles its engines' events; through this it asks the
    // server again, with `engine`, for the fetched records the handling keeps as unsynced
    // (their merge waits for what the server holds now). The engine calls it at start. Every
    // fetch pass of the pair's engines, the library's and those an engine runs on its own,
    // ends with the same ask: in the handling of the fetched changes, or, when a pass brings
    // nothing new and so no event, at the maker's end of the pass. An ask that failed is thus
    // repeated without waiting for news. None: nothing at start.
    std::function<void(SyncEngineProtocol& engine)> askAgainForUnsyncedRecords;

    bool isRunning() const { return privateEngine != nullptr; }
};

}  // namespace tessmoor
