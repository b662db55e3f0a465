#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Share.h"

namespace tessmoor {

// The platform's own description of a share, which only a live container hands out. No
// live container exists on Linux, so nothing makes one here; the in-memory cloud leaves
// `ShareMetadata::rawValue` empty.
class PlatformShareMetadata {
public:
    virtual ~PlatformShareMetadata() = default;
};

// What the engine knows of a share it is about to accept. Records and the platform value
// are objects, compared by identity: two values are equal when the identifiers are equal
// and every object field is the same object, or absent in both.
struct ShareMetadata {
    std::string containerIdentifier;
    std::optional<ck::RecordID> hierarchicalRootRecordID;
    std::shared_ptr<ck::Record> rootRecord;  // may be null
    std::shared_ptr<ck::Share> share;
    std::shared_ptr<PlatformShareMetadata> rawValue;  // may be null

    friend bool operator==(const ShareMetadata&, const ShareMetadata&) = default;
};

}  // namespace tessmoor

template <>
struct std::hash<tessmoor::ShareMetadata> {
    std::size_t operator()(const tessmoor::ShareMetadata& metadata) const noexcept;
};
