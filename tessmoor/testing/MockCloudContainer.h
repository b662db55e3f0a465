#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/cloudkit/AccountStatus.h"
#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/LockIsolated.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/ShareMetadata.h"
#include "tessmoor/testing/MockCloudDatabase.h"

namespace tessmoor {

class MockCloudContainer;

// The in-memory containers of one dependency context, by identifier. An entry is
// replaced by a later container of the same identifier and never removed, so a second
// engine, or a test, that asks for an identifier reaches the very databases of the first.
using MockCloudContainerRegistry =
    foundation::LockIsolated<std::unordered_map<std::string, std::shared_ptr<MockCloudContainer>>>;

// The dependency value of the registry: a new, empty one in every context.
struct MockCloudContainersKey {
    using Value = std::shared_ptr<MockCloudContainerRegistry>;
    static Value liveValue();
};

// The CKError for an account status other than available (notAuthenticated, or
// accountTemporarilyUnavailable); none when it is available. Stops the process for a
// status outside the platform's values.
std::optional<ck::CKError> accountStatusError(ck::AccountStatus status);

// The in-memory cloud container: the one previews and tests run against. It owns a
// private and a shared MockCloudDatabase, which refer back to it without ownership. Two
// containers are the same container only when they are the same object. Every operation
// may be called from any thread; none waits for anything but locks.
class MockCloudContainer final : public CloudContainer {
public:
    // A container with `accountStatus` over the two databases, which it attaches to itself
    // (each stops the process if it is already attached to a live container). Registered
    // under `containerIdentifier` in the current context's registry, when one is given.
    static std::shared_ptr<MockCloudContainer> make(
        ck::AccountStatus accountStatus, std::optional<std::string> containerIdentifier,
        std::shared_ptr<MockCloudDatabase> privateDatabase,
        std::shared_ptr<MockCloudDatabase> sharedDatabase);

    // The registered container for `identifier`, or a new registered one with the account
    // available and two empty databases; one lookup under the registry's lock, so two
    // callers asking for the same identifier get the same container.
    static std::shared_ptr<MockCloudContainer> forIdentifier(const std::string& identifier);

    // Lets a test change what the account reports from now on.
    void setAccountStatus(ck::AccountStatus status);

    ck::AccountStatus accountStatus() override;
    std::optional<std::string> containerIdentifier() const override { return containerIdentifier_; }
    std::shared_ptr<CloudDatabase> privateCloudDatabase() const override {
        return privateDatabase_;
    }
    std::shared_ptr<CloudDatabase> sharedCloudDatabase() const override { return sharedDatabase_; }
    const std::shared_ptr<MockCloudDatabase>& privateMockDatabase() const {
        return privateDatabase_;
    }
    const std::shared_ptr<MockCloudDatabase>& sharedMockDatabase() const { return sharedDatabase_; }

    // Saves the share and then its root record into the shared database, atomically.
    // Throws the request's error (the account errors) or, when an item failed, the first
    // failure in request order that is not batchRequestFailed (else the first): the
    // cause, not its echo. Stops the process when `metadata` carries no root record.
    std::shared_ptr<ck::Share> accept(const ShareMetadata& metadata) override;

    std::shared_ptr<CloudContainer> createContainer(const std::string& identifier) const override;

    // The share with its root record's ID, looked up in the private database for a zone of
    // the current user and in the shared database otherwise; the root record itself (a
    // copy) only when `shouldFetchRootRecord`. A container without identifier answers
    // the identifier "". Never throws.
    ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share,
                                bool shouldFetchRootRecord) override;

private:
    MockCloudContainer(ck::AccountStatus accountStatus,
                       std::optional<std::string> containerIdentifier,
                       std::shared_ptr<MockCloudDatabase> privateDatabase,
                       std::shared_ptr<MockCloudDatabase> sharedDatabase);

    foundation::LockIsolated<ck::AccountStatus> accountStatus_;
    const std::optional<std::string> containerIdentifier_;
    const std::shared_ptr<MockCloudDatabase> privateDatabase_;
    const std::shared_ptr<MockCloudDatabase> sharedDatabase_;
};

}  // namespace tessmoor
