#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/SystemInfo.h"

namespace quorvane {

inline constexpr const char* kFallbackDeviceIDKey = "com.quorvane.fallbackDeviceID";

// "<short version> (<build>)", with "0.0" and "0" for missing entries.
std::string appVersion(const SystemInfo& info);

// Every Unicode scalar outside [A-Za-z0-9_.-] becomes one "_"; an empty result is "user".
// A byte that is not part of valid UTF-8 counts as one scalar.
std::string sanitizedUserName(std::string_view loginName);

// The platform UUID, else the fallback identifier kept in user defaults: made once as an
// upper-case UUID and reused on every later launch. An empty stored value counts as absent.
std::string computeDeviceID(const SystemInfo& info);
std::string fallbackDeviceID(UserDefaults& defaults);

// The host's name, else "Mac"; read at every use.
std::string deviceName(const SystemInfo& info);

// Whether the entitlements list at least one iCloud container identifier (texts only).
bool hasICloudEntitlement(const std::optional<nlohmann::json>& entitlements);
bool hasICloudEntitlement(const SystemInfo& info);

// Fixed for the life of the process at first use, from the SystemInfo dependency then.
const std::string& deviceID();
const std::string& localUserName();

}  // namespace quorvane
