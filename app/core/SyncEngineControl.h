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

    // The engine cannot erase its local data yet: throws SyncResetUnavailable, which the
    // agent drops, rather than pretend the reset happened.
    void eraseLocalData(std::stop_token token) override;

private:
    std::shared_ptr<tessmoor::SyncEngine> engine_;
};

class SyncResetUnavailable final : public foundation::Error {
public:
    std::string typeName() const override { return "SyncResetUnavailable"; }
    std::string localizedDescription() const override {
        return "Resetting the synchronization is not available yet.";
    }
};

}  // namespace quorvane
