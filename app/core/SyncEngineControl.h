#pragma once

#include <memory>
#include <stop_token>

#include "app/core/SyncControl.h"
#include "tessmoor/engine/SyncEngine.h"

namespace quorvane {

// The agent's handle on the library's sync engine.
class SyncEngineControl final : public SyncControl {
public:
    explicit SyncEngineControl(std::shared_ptr<tessmoor::SyncEngine> engine)
        : engine_(std::move(engine)) {}

    const std::shared_ptr<tessmoor::SyncEngine>& engine() const { return engine_; }

    // "Reset Sync": the engine erases every synchronized row and its sync state and starts
    // again (SyncEngine::eraseLocalData); its errors reach the caller, which drops them.
    void eraseLocalData(std::stop_token token) override;

private:
    std::shared_ptr<tessmoor::SyncEngine> engine_;
};

}  // namespace quorvane
