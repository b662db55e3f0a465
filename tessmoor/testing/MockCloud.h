#pragma once

#include "platform/foundation/Dependencies.h"

namespace tessmoor {

// Makes `values` give sync engines the in-memory cloud: each engine built outside a live run
// gets a new MockCloudContainer, registered under the engine's container identifier, with the
// account available and empty private and shared MockCloudDatabases, and each start of
// such an engine a pair of MockSyncEngines on those databases.
void installMockCloud(foundation::DependencyValues& values);

}  // namespace tessmoor
