/*
 * Tests the identity helpers and the iCloud client, driving each through a SystemInfo whose fields
 * are set to lambdas that return fixed answers. It covers how a login becomes a user name, how the
 * version text is built from bundle entries, where the device ID and device name come from, and
 * when the signing entitlements count as iCloud access. The last test checks that the live iCloud
 * client reads those dependencies at call time and asks the account only when the entitlement is
 * present.
 */
#include <gtest/gtest.h>

#include "app/core/ICloudClient.h"
#include "app/core/Identity.h"
#include "platform/foundation/Dependencies.h"

using namespace quorvane;
using nlohmann::json;

namespace {

// Each Unicode scalar outside letters, digits, dot, hyphen and underscore becomes exactly one "_",
// so a precomposed and a decomposed ü give outputs of different lengths; an empty login gives
// "user".
TEST(Identity, SanitizedUserNameReplacesEachScalarOutsideTheAllowedSet) {
    struct Case {
        const char* login;
        const char* expected;
    };
    const Case cases[] = {
        {"\xC3\xBC"
         "ber",
         "_ber"},  // precomposed ü: one scalar, one "_"
        {"u\xCC\x88"
         "ber",
         "u_ber"},  // u + combining diaeresis: two scalars
        {"a b", "a_b"},
        {"", "user"},
        {"first.last-2_x", "first.last-2_x"},
        {"\xF0\x9F\x94\x92", "_"},    // one four-byte scalar
        {"bad\xFFname", "bad_name"},  // a stray byte counts as one scalar
    };
    // SCOPED_TRACE adds the login to any failure message, so a failing row can be told apart from
    // the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        EXPECT_EQ(sanitizedUserName(c.login), c.expected);
    }
}

// The short version and the build number fall back on their own: a missing short version gives
// "0.0" and a missing build gives "0", joined as "short (build)".
TEST(Identity, AppVersionFallsBackPerEntry) {
    SystemInfo info;
    info.bundleInfo = [] { return std::map<std::string, std::string>{}; };
    EXPECT_EQ(appVersion(info), "0.0 (0)");
    info.bundleInfo = [] { return std::map<std::string, std::string>{{"CFBundleVersion", "27"}}; };
    EXPECT_EQ(appVersion(info), "0.0 (27)");
    info.bundleInfo = [] {
        return std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.4"},
                                                  {"CFBundleVersion", "27"}};
    };
    EXPECT_EQ(appVersion(info), "1.4 (27)");
}

// The steps share one defaults store and run in order: a platform UUID wins and leaves the store
// alone; without one, the first call stores a new ID that later calls reuse.
TEST(Identity, DeviceIDPrefersThePlatformUUIDElseAStableFallback) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    SystemInfo info;
    info.userDefaults = defaults;
    info.platformUUID = [] { return std::optional<std::string>("ABC-PLATFORM"); };
    EXPECT_EQ(computeDeviceID(info), "ABC-PLATFORM");
    EXPECT_EQ(defaults->string(kFallbackDeviceIDKey), std::nullopt);  // untouched when not needed

    info.platformUUID = [] { return std::optional<std::string>(); };
    const std::string first = computeDeviceID(info);
    // Parsing must succeed and print back unchanged in uppercase, so a generated fallback is an
    // uppercase UUID text.
    ASSERT_TRUE(foundation::UUID::parse(first));
    EXPECT_EQ(first, foundation::UUID::parse(first)->uppercaseString());
    EXPECT_EQ(computeDeviceID(info), first);  // a second launch reuses it

    // An empty stored value counts as absent: a new ID is made and written back.
    defaults->setString(kFallbackDeviceIDKey, "");
    const std::string remade = computeDeviceID(info);
    EXPECT_FALSE(remade.empty());
    EXPECT_EQ(defaults->string(kFallbackDeviceIDKey), remade);

    // Any other stored text is returned as it is, even when it is not a UUID.
    defaults->setString(kFallbackDeviceIDKey, "whatever was stored");
    EXPECT_EQ(computeDeviceID(info), "whatever was stored");
}

TEST(Identity, DeviceNameIsTheHostNameElseMac) {
    SystemInfo info;
    // A SystemInfo left as constructed and one whose host name query returns nothing both give
    // "Mac".
    EXPECT_EQ(deviceName(info), "Mac");
    info.hostName = [] { return std::optional<std::string>(); };
    EXPECT_EQ(deviceName(info), "Mac");
    info.hostName = [] { return std::optional<std::string>("studio"); };
    EXPECT_EQ(deviceName(info), "studio");
}

// Only a non-empty array made wholly of strings counts; one non-string element rejects the list,
// and the identifier's text is not checked against any container name.
TEST(Identity, EntitlementNeedsANonEmptyListOfTexts) {
    const char* key = "com.apple.developer.icloud-container-identifiers";
    struct Case {
        const char* name;
        std::optional<json> entitlements;
        bool expected;
    };
    const Case cases[] = {
        {"no entitlements", std::nullopt, false},
        {"not a dictionary", json::array({"x"}), false},
        {"missing entry", json::object(), false},
        {"empty list", json{{key, json::array()}}, false},
        {"a text, not a list", json{{key, "iCloud.x"}}, false},
        {"a list with a number", json{{key, json::array({"iCloud.x", 1})}}, false},
        {"one identifier", json{{key, json::array({"iCloud.other"})}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasICloudEntitlement(c.entitlements), c.expected);
    }
}

TEST(ICloudClient, LiveAsksTheAccountOnlyWithTheEntitlement) {
    int asked = 0;
    SystemInfo info;
    info.signingEntitlements = [] {
        return std::optional<json>(
            json{{"com.apple.developer.icloud-container-identifiers", json::array()}});
    };
    // The client is made once, outside both scopes, so each call to isAvailable sees the
    // dependencies in force at that moment.
    const auto client = ICloudClientKey::liveValue();
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) {
            v.set<SystemInfoKey>(info);
            v.set<ICloudAccountStatusKey>([&](std::stop_token) {
                ++asked;
                return true;
            });
        },
        [&] { EXPECT_FALSE(client.isAvailable({})); });
    // An empty identifier list means no entitlement, so the account status is never asked.
    EXPECT_EQ(asked, 0);

    info.signingEntitlements = [] {
        return std::optional<json>(
            json{{"com.apple.developer.icloud-container-identifiers", {"iCloud.a"}}});
    };
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) {
            v.set<SystemInfoKey>(info);
            v.set<ICloudAccountStatusKey>([&](std::stop_token) -> bool {
                ++asked;
                // A throwing status query ends in "not available" instead of an exception reaching
                // the caller.
                throw std::runtime_error("offline");
            });
        },
        [&] { EXPECT_FALSE(client.isAvailable({})); });
    EXPECT_EQ(asked, 1);
    // The test value reports no iCloud even with no dependencies set.
    EXPECT_FALSE(ICloudClientKey::testValue().isAvailable({}));
}

}  // namespace
