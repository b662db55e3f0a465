/*
 * Hands "Reset Sync" and its stop token straight to the library's engine.
 */
#include "app/core/SyncEngineControl.h"

#include <utility>

namespace quorvane {

void SyncEngineControl::eraseLocalData(std::stop_token token) {
    engine_->eraseLocalData(std::move(token));
}

}  // namespace quorvane
