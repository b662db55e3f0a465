#pragma once

#include <memory>

#include "tessmoor/engine/SyncEngine.h"

namespace tessmoor {

// The process's sync engine as a dependency value.
//
// Live runs have none until start-up installs the engine it made. Tests get, at every read,
// a new stopped engine without tables on a new pooled database "<UPPER-CASE UUID>.sqlite"
// in the temporary folder, its metadatabase beside it; made anew each time because the
// temporary folder is the test's own. When that engine cannot be made, the failure is
// reported as an issue and the value is null. Previews get, at every read, a new running
// engine without tables on a new anonymous in-memory database (its metadatabase the shared
// in-memory one), reported and null in the same way.
struct DefaultSyncEngineKey {
    using Value = std::shared_ptr<SyncEngine>;
    static constexpr bool recomputesDefault = true;
    static Value liveValue() { return nullptr; }
    static Value previewValue();
    static Value testValue();
};

// The engine the current dependencies hold, or null.
std::shared_ptr<SyncEngine> defaultSyncEngine();

}  // namespace tessmoor
