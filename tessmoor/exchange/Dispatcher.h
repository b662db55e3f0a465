#pragma once

#include <string_view>

#include "platform/cloudkit/SyncEngineEvent.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"

namespace tessmoor {

// What is reported, followed by the event's own description, for an event of a kind the
// library does not know. Our events are a closed set, so nothing reports it today; a
// platform engine with more kinds of event would.
inline constexpr std::string_view kUnrecognizedEventMessage = "Unrecognized event received: ";

// Hands one event that `syncEngine` (the private or the shared engine of `engine`'s pair)
// reported to its handling, and returns once that is done. Never throws: each handling
// reports its own failures. Runs on the caller's thread; a change of an activity count
// runs on the main executor and is waited for.
void handleEvent(SyncEngine& engine, const ck::SyncEngineEvent& event,
                 SyncEngineProtocol& syncEngine);

}  // namespace tessmoor
