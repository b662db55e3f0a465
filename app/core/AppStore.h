#pragma once

#include "app/core/AppState.h"
#include "platform/arch/Store.h"

namespace quorvane {

// The agent's one store: made once at launch, lives as long as the process.
using AppStore = arch::Store<AppState, AppAction>;

}  // namespace quorvane
