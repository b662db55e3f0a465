/*
 * Implements the in-memory container: make builds it, attaches both databases back to it and
 * registers it by identifier in the current context's registry, and forIdentifier reuses a
 * registered one or creates it through make. The account status sits behind a lock and feeds
 * accountStatusError, which the databases consult before each operation. accept saves into the
 * shared database, and shareMetadata reads a share's root record back out of the database that
 * holds it.
 */
#include "tessmoor/testing/MockCloudContainer.h"

#include <string>
#include <utility>
#include <variant>

#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/FatalError.h"

namespace tessmoor {

// Each call returns a fresh empty registry; no two returned values share a map.
MockCloudContainersKey::Value MockCloudContainersKey::liveValue() {
    return std::make_shared<MockCloudContainerRegistry>();
}

std::optional<ck::CKError> accountStatusError(ck::AccountStatus status) {
    switch (status) {
        // available is the only status that lets database operations proceed.
        case ck::AccountStatus::available:
            return std::nullopt;
        case ck::AccountStatus::couldNotDetermine:
        case ck::AccountStatus::restricted:
        case ck::AccountStatus::noAccount:
            return ck::CKError(ck::CKErrorCode::notAuthenticated);
        case ck::AccountStatus::temporarilyUnavailable:
            return ck::CKError(ck::CKErrorCode::accountTemporarilyUnavailable);
    }
    // Reached only for a value outside the enumerators, such as a cast integer; with no default
    // case, every enumerator must be listed above.
    foundation::fatalError("Unknown account status: " + std::to_string(static_cast<int>(status)));
}

MockCloudContainer::MockCloudContainer(ck::AccountStatus accountStatus,
                                       std::optional<std::string> containerIdentifier,
                                       std::shared_ptr<MockCloudDatabase> privateDatabase,
                                       std::shared_ptr<MockCloudDatabase> sharedDatabase)
    : accountStatus_(accountStatus),
      containerIdentifier_(std::move(containerIdentifier)),
      privateDatabase_(std::move(privateDatabase)),
      sharedDatabase_(std::move(sharedDatabase)) {}

std::shared_ptr<MockCloudContainer> MockCloudContainer::make(
    ck::AccountStatus accountStatus, std::optional<std::string> containerIdentifier,
    std::shared_ptr<MockCloudDatabase> privateDatabase,
    std::shared_ptr<MockCloudDatabase> sharedDatabase) {
    // Built with new because the constructor is private, which std::make_shared cannot reach.
    std::shared_ptr<MockCloudContainer> container(
        new MockCloudContainer(accountStatus, std::move(containerIdentifier),
                               std::move(privateDatabase), std::move(sharedDatabase)));
    // Attached before it is registered: whoever finds it can use its databases at once.
    container->privateDatabase_->setContainer(container);
    container->sharedDatabase_->setContainer(container);
    // A container without identifier is never registered, so forIdentifier cannot find it.
    if (container->containerIdentifier_) {
        foundation::dependency<MockCloudContainersKey>()->withValue([&](auto& registry) {
            registry.insert_or_assign(*container->containerIdentifier_, container);
        });
    }
    return container;
}

std::shared_ptr<MockCloudContainer> MockCloudContainer::forIdentifier(
    const std::string& identifier) {
    return foundation::dependency<MockCloudContainersKey>()->withValue([&](auto& registry) {
        if (const auto it = registry.find(identifier); it != registry.end()) return it->second;
        // `make` registers the new container, re-entering this lock.
        return make(ck::AccountStatus::available, identifier,
                    std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
                    std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
    });
}

void MockCloudContainer::setAccountStatus(ck::AccountStatus status) {
    accountStatus_.setValue(status);
}

ck::AccountStatus MockCloudContainer::accountStatus() {
    return accountStatus_.value();
}

std::shared_ptr<ck::Share> MockCloudContainer::accept(const ShareMetadata& metadata) {
    // With no root record there is nothing to save beside the share.
    if (!metadata.rootRecord) {
        foundation::fatalError("Must provide root record in mock shares during tests.");
    }
    const auto result =
        sharedDatabase_->modifyRecords({metadata.share, metadata.rootRecord}, {},
                                       ck::RecordSavePolicy::ifServerRecordUnchanged, true);
    // Account and limit errors were already thrown by checkEntry inside modifyRecords; only
    // per-item failures remain, and batchFailure picks the one to rethrow.
    if (const auto* failure = batchFailure(result.saveResults)) failure->rethrow();
    // Returns the caller's share object, not a stored copy.
    return metadata.share;
}

std::shared_ptr<CloudContainer> MockCloudContainer::createContainer(
    const std::string& identifier) const {
    // Goes through the registry, so asking any container for an identifier yields the same object
    // as forIdentifier.
    return forIdentifier(identifier);
}

ShareMetadata MockCloudContainer::shareMetadata(const std::shared_ptr<ck::Share>& share,
                                                bool shouldFetchRootRecord) {
    // The downcast relies on databaseForRecordID returning one of this container's own databases,
    // both of which are MockCloudDatabases.
    const auto database =
        std::static_pointer_cast<MockCloudDatabase>(databaseForRecordID(share->recordID()));
    // Null when the share's zone is missing or no record there refers to this share.
    auto root = database->rootRecordCopy(share->recordID());
    ShareMetadata metadata{.containerIdentifier = containerIdentifier_.value_or(""),
                           .share = share};
    // The root's ID is filled in even when the record itself is not asked for.
    if (root) metadata.hierarchicalRootRecordID = root->recordID();
    if (shouldFetchRootRecord) metadata.rootRecord = std::move(root);
    return metadata;
}

}  // namespace tessmoor
