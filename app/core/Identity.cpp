/*
 * Derives the agent's identity strings from the SystemInfo dependency: the app version, a login
 * name filtered to a safe character set, a device identifier and a host name. It also provides the
 * iCloud entitlement test. When the platform has no UUID, the device identifier falls back to one
 * kept in user defaults. deviceID and localUserName are computed once per process and cached in
 * statics.
 */
#include "app/core/Identity.h"

#include <cstdint>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/UUID.h"

namespace quorvane {
namespace {

// ASCII only: any byte at or above 0x80 fails this test.
bool isAllowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Length of the UTF-8 sequence starting at `text[i]`, or 1 when it is not a valid one.
std::size_t scalarLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // The lead byte gives the length. For example, "é" is C3 A9: 0xC3 >> 5 is 6, so 2. A stray
    // continuation byte (10xxxxxx), or a lead of F8 or above, maps to 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    // A bad lead byte, or a sequence running past the end, is consumed as one byte.
    if (length == 0 || i + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<std::uint8_t>(text[i + k]) >> 6) != 0x2) return 1;
    return length;
}

}  // namespace

std::string appVersion(const SystemInfo& info) {
    // With no bundle info, both entries fall back, giving "0.0 (0)".
    const auto entries = info.bundleInfo ? info.bundleInfo() : std::map<std::string, std::string>{};
    const auto entry = [&](const char* key, const char* fallback) {
        const auto it = entries.find(key);
        return it == entries.end() ? std::string(fallback) : it->second;
    };
    return entry("CFBundleShortVersionString", "0.0") + " (" + entry("CFBundleVersion", "0") + ")";
}

std::string sanitizedUserName(std::string_view loginName) {
    std::string result;
    for (std::size_t i = 0; i < loginName.size();) {
        const std::size_t length = scalarLength(loginName, i);
        // A multi-byte scalar becomes a single "_". For example, "José" becomes "Jos_" and "a b"
        // becomes "a_b".
        result.push_back(length == 1 && isAllowed(loginName[i]) ? loginName[i] : '_');
        i += length;
    }
    return result.empty() ? "user" : result;
}

std::string fallbackDeviceID(UserDefaults& defaults) {
    // An empty stored string is treated as absent and is replaced below.
    if (auto stored = defaults.string(kFallbackDeviceIDKey); stored && !stored->empty())
        return *stored;
    const std::string made = foundation::UUID::random().uppercaseString();
    // Written back so the next launch reuses the same identifier.
    defaults.setString(kFallbackDeviceIDKey, made);
    return made;
}

std::string computeDeviceID(const SystemInfo& info) {
    if (info.platformUUID) {
        // A platform UUID reader that returns nothing falls through to the stored fallback.
        if (auto uuid = info.platformUUID()) return *uuid;
    }
    // Without user defaults, each call makes a new identifier. deviceID caches it, so it stays
    // fixed only within one process.
    if (!info.userDefaults) return foundation::UUID::random().uppercaseString();
    return fallbackDeviceID(*info.userDefaults);
}

std::string deviceName(const SystemInfo& info) {
    if (info.hostName) {
        if (auto name = info.hostName(); name && !name->empty()) return *name;
    }
    return "Mac";
}

bool hasICloudEntitlement(const std::optional<nlohmann::json>& entitlements) {
    if (!entitlements || !entitlements->is_object()) return false;
    const auto it = entitlements->find("com.apple.developer.icloud-container-identifiers");
    // Requires a non-empty array under the container key; any other shape answers false.
    if (it == entitlements->end() || !it->is_array() || it->empty()) return false;
    for (const auto& identifier : *it)
        if (!identifier.is_string()) return false;
    return true;
}

bool hasICloudEntitlement(const SystemInfo& info) {
    return hasICloudEntitlement(info.signingEntitlements ? info.signingEntitlements()
                                                         : std::nullopt);
}

const std::string& deviceID() {
    // Computed on first use and reused afterwards, even if the SystemInfo dependency changes
    // later.
    static const std::string id = computeDeviceID(foundation::dependency<SystemInfoKey>());
    return id;
}

const std::string& localUserName() {
    static const std::string name = [] {
        const auto info = foundation::dependency<SystemInfoKey>();
        // A missing reader or a missing name gives "", which sanitizes to "user".
        return sanitizedUserName(info.loginName ? info.loginName().value_or("") : "");
    }();
    return name;
}

}  // namespace quorvane
