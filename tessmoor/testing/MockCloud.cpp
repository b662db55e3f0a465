/*
 * Installs the in-memory cloud as the InMemoryCloud dependency: one factory builds a mock
 * container for an identifier, the other builds mock sync engines on an existing container.
 */
#include "tessmoor/testing/MockCloud.h"

#include "tessmoor/engine/InMemoryCloud.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockCloudDatabase.h"
#include "tessmoor/testing/SyncEngineParent.h"

namespace tessmoor {

void installMockCloud(foundation::DependencyValues& values) {
    values.set<InMemoryCloudKey>(InMemoryCloud{
        .makeContainer =
            [](const std::optional<std::string>& identifier) -> std::shared_ptr<CloudContainer> {
            // make registers the new container under the identifier when one is given, replacing
            // any earlier one.
            return MockCloudContainer::make(
                ck::AccountStatus::available, identifier,
                std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
                std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
        },
        .makeSyncEngines =
            [](const std::shared_ptr<CloudContainer>& container, db::DatabaseWriter&,
               SyncEngine& engine) { return makeMockSyncEngines(container, engine); },
    });
}

}  // namespace tessmoor
