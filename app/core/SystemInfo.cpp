/*
 * Supplies the default system facts: a mutex-guarded in-memory store for user defaults, host and
 * login names asked of POSIX on each call, and the version, build number and container identifiers
 * fixed by compile-time macros.
 */
#include "app/core/SystemInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#ifndef QUORVANE_VERSION
// Fallbacks used when the build defines no version, build number or container list.
#define QUORVANE_VERSION "0.0"
#endif
#ifndef QUORVANE_BUILD_NUMBER
#define QUORVANE_BUILD_NUMBER "0"
#endif
#ifndef QUORVANE_ICLOUD_CONTAINERS
#define QUORVANE_ICLOUD_CONTAINERS ""
#endif

namespace quorvane {

std::optional<std::string> InMemoryUserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    // Returns a copy, which stays valid after the lock is released.
    return it == values_.end() ? std::nullopt : std::optional(it->second);
}

void InMemoryUserDefaults::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

namespace {

std::optional<std::string> systemHostName() {
    char name[256] = {};
    // One byte is held back in the zeroed buffer so a truncated name stays terminated; a failure
    // or an empty name gives nothing.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

std::optional<std::string> systemLoginName() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // Looks up the effective user, not the real one; a record too large for the 4096-byte buffer
    // makes the call fail, and then nothing is returned.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        return std::string(found->pw_name);
    return std::nullopt;
}

// The build's container identifiers, ";"-separated, as the entitlements dictionary the
// signing information would give. An empty list is written as such: the entitlement test
// then fails, which is what a build without containers means.
nlohmann::json buildEntitlements() {
    nlohmann::json identifiers = nlohmann::json::array();
    std::istringstream list(QUORVANE_ICLOUD_CONTAINERS);
    // For "a;;b" getline yields "a", "" and "b"; the empty piece is skipped, giving ["a", "b"].
    for (std::string identifier; std::getline(list, identifier, ';');)
        if (!identifier.empty()) identifiers.push_back(identifier);
    return {{"com.apple.developer.icloud-container-identifiers", identifiers}};
}

}  // namespace

SystemInfoKey::Value SystemInfoKey::liveValue() {
    return SystemInfo{
        [] { return std::optional<std::string>(); },
        std::make_shared<InMemoryUserDefaults>(),
        systemHostName,
        systemLoginName,
        [] {
            return std::map<std::string, std::string>{
                {"CFBundleShortVersionString", QUORVANE_VERSION},
                {"CFBundleVersion", QUORVANE_BUILD_NUMBER}};
        },
        [] { return std::optional<nlohmann::json>(buildEntitlements()); },
    };
}

}  // namespace quorvane
