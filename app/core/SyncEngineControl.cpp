#include "app/core/SyncEngineControl.h"

namespace quorvane {

void SyncEngineControl::eraseLocalData(std::stop_token) {
    throw SyncResetUnavailable();
}

}  // namespace quorvane
