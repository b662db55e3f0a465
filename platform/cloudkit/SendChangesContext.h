#pragma once

#include "platform/cloudkit/SyncEngineOptions.h"

namespace ck {

// Why a sync engine sends.
enum class SyncReason : int {
    scheduled = 0,  // the engine decided to
    manual = 1,     // a caller asked for a send pass
};

// What a sync engine tells about the send pass it is running.
struct SendChangesContext {
    SyncReason reason = SyncReason::scheduled;
    SendChangesOptions options;

    friend bool operator==(const SendChangesContext&, const SendChangesContext&) = default;
};

}  // namespace ck
