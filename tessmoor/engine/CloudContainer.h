#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/AccountStatus.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/Error.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/ShareMetadata.h"

namespace tessmoor {

// The seam through which the engine reaches a cloud container: the account status, the
// private and shared databases, and shares. A container is an object with identity, held by
// std::shared_ptr. Operations block until the container answers, may be called from any
// thread, and throw the container's error unchanged.
class CloudContainer {
public:
    virtual ~CloudContainer() = default;

    virtual ck::AccountStatus accountStatus() = 0;

    virtual std::optional<std::string> containerIdentifier() const = 0;

    virtual std::shared_ptr<CloudDatabase> privateCloudDatabase() const = 0;
    virtual std::shared_ptr<CloudDatabase> sharedCloudDatabase() const = 0;

    // Accepts the share described by `metadata` and gives the accepted share.
    virtual std::shared_ptr<ck::Share> accept(const ShareMetadata& metadata) = 0;

    // The container of the same kind as this one for `identifier`: how the engine reaches
    // the container named in a share it accepts.
    virtual std::shared_ptr<CloudContainer> createContainer(
        const std::string& identifier) const = 0;

    // What the container knows of `share`; the root record only when asked for.
    virtual ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share,
                                        bool shouldFetchRootRecord) = 0;

    // The private database for a record in a zone of the current user
    // (ck::kCurrentUserDefaultName), the shared database for every other owner, the empty
    // name included.
    std::shared_ptr<CloudDatabase> databaseForRecordID(const ck::RecordID& recordID) const;
};

// There is no cloud service on Linux: making a live container fails with this error.
class CloudKitUnavailable final : public foundation::Error {
public:
    std::string localizedDescription() const override {
        return "CloudKit is not available on this platform.";
    }
    std::string typeName() const override { return "CloudKitUnavailable"; }
};

// The live container for `identifier`. Always throws CloudKitUnavailable: previews and
// tests run against the in-memory cloud instead.
std::shared_ptr<CloudContainer> createLiveCloudContainer(const std::string& identifier);

}  // namespace tessmoor
