#pragma once

#include <functional>
#include <stop_token>

namespace quorvane {

inline constexpr const char* kContainerIdentifier = "iCloud.com.brannoway.Quorvane";

// Tells whether the user's iCloud account is available. Never throws: an unavailable
// account, a missing entitlement and a failed status request all answer false.
struct ICloudClient {
    std::function<bool(std::stop_token)> isAvailable;
};

// Asks the cloud container "iCloud.com.brannoway.Quorvane" whether its account status is
// available. There is no live cloud service on this platform, so by default it answers
// false; the sync layer installs the real question.
struct ICloudAccountStatusKey {
    using Value = std::function<bool(std::stop_token)>;
    static Value liveValue();
};

// Live and preview: the entitlement test, then the account status. Test: false at once.
struct ICloudClientKey {
    using Value = ICloudClient;
    static Value liveValue();
    static Value previewValue() { return liveValue(); }
    static Value testValue();
};

}  // namespace quorvane
