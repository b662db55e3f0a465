#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane {

// Texts kept across launches under a key (the platform's user defaults).
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
};

class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// The facts of the machine and the build that the agent's identity is made of. The
// desktop layer installs the live sources at launch; tests install their own.
struct SystemInfo {
    // The machine's stable identifier, if the platform has one.
    std::function<std::optional<std::string>()> platformUUID;
    std::shared_ptr<UserDefaults> userDefaults;
    // The host's name as shown to people, if any.
    std::function<std::optional<std::string>()> hostName;
    // The login user's short name, if any.
    std::function<std::optional<std::string>()> loginName;
    // The bundle's information entries that are texts ("CFBundleShortVersionString",
    // "CFBundleVersion").
    std::function<std::map<std::string, std::string>()> bundleInfo;
    // The signing entitlements as a JSON object, or nothing when they cannot be read.
    std::function<std::optional<nlohmann::json>()> signingEntitlements;
};

// The default facts: host and login names from the operating system, the version and the
// container identifiers this build was configured with, no platform UUID, and defaults
// kept in memory only.
struct SystemInfoKey {
    using Value = SystemInfo;
    static Value liveValue();
};

}  // namespace quorvane
