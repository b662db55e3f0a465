#pragma once

#include "platform/cloudkit/AccountChangeType.h"

namespace tessmoor {

class SyncEngine;

// How an application hears of account changes of the engine's private database.
class SyncEngineDelegate {
public:
    virtual ~SyncEngineDelegate() = default;
    virtual void syncEngineAccountChanged(SyncEngine& engine,
                                          const ck::AccountChangeType& change) = 0;
};

}  // namespace tessmoor
