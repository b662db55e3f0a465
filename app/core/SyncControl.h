#pragma once

#include <memory>
#include <stop_token>

namespace quorvane {

// What the agent asks of the sync engine: "Reset Sync" erases every synchronized row and
// all sync metadata, then starts the synchronization again. May throw; the agent drops it.
class SyncControl {
public:
    virtual ~SyncControl() = default;
    virtual void eraseLocalData(std::stop_token token) = 0;
};

// The process's sync engine as the agent sees it. Start-up installs one when the build is
// entitled to sync and the engine could be made; otherwise there is none and "Reset Sync"
// does nothing.
struct DefaultSyncEngineKey {
    using Value = std::shared_ptr<SyncControl>;
    static Value liveValue() { return nullptr; }
};

}  // namespace quorvane
