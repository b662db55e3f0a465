#pragma once

#include <stop_token>

#include "platform/cloudkit/AccountChangeType.h"

namespace tessmoor {

class SyncEngine;

// How an application hears of account changes of the engine's private database. The engine
// holds its delegate strongly; the account-change handling calls it on its own thread, which
// the call blocks.
class SyncEngineDelegate {
public:
    virtual ~SyncEngineDelegate() = default;

    // The default: a sign-in needs nothing; after a sign-out or a switch the local data
    // belongs to an account that is gone, so the engine erases it (eraseLocalData with
    // `token`). A cancelled erase ends silently; any other failure is reported with the error
    // alone. Never throws.
    virtual void accountChanged(SyncEngine& engine, const ck::AccountChangeType& change,
                                std::stop_token token);
};

}  // namespace tessmoor
