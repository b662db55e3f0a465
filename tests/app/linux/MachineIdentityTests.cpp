/*
 * Tests how an application-specific UUID is derived from a machine id file, which file contents
 * count as valid, and the order in which candidate files are tried. It also covers the Linux
 * device id and host name lookups with their fallbacks, the parsing of environment-file style
 * values, and QSettingsUserDefaults persistence. Each test writes its inputs under testDirectory()
 * and reads them back through the code under test.
 */
#include <gtest/gtest.h>

#include "app/core/Identity.h"
#include "app/linux/LinuxSystemInfo.h"
#include "app/linux/MachineIdentity.h"
#include "app/linux/MachineInfo.h"
#include "app/linux/QSettingsUserDefaults.h"
#include "tests/app/linux/TestFiles.h"

using namespace quorvane;

namespace {

// kApplicationUUID below is tied to exactly this value, so the two must change together.
constexpr const char* kMachineID = "0123456789abcdef0123456789abcdef";
// HMAC-SHA256(key = the machine id above, message = this application's key), first 16
// bytes, as a version 4 UUID; `systemd-id128 machine-id --app-specific=<key>` derives the
// same on a machine with that id.
constexpr const char* kApplicationUUID = "DB2295B5-461F-407E-8189-A3D6240E10C0";

TEST(MachineIdentity, AFixedMachineIDGivesAFixedApplicationUUID) {
    const auto file = testDirectory() / "machine-id";
    writeFile(file, std::string(kMachineID) + "\n");
    // machineApplicationUUID takes a list of candidate files; here the list holds only one.
    const auto uuid = machineApplicationUUID({file});
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uppercaseString(), kApplicationUUID);

    // Nothing of the machine id shows through.
    std::string hex = uuid->lowercaseString();
    // The dashes are removed so the UUID's 32 hex digits can be compared directly with the
    // 32-digit machine id.
    std::erase(hex, '-');
    EXPECT_NE(hex, kMachineID);

    // Another application key gives an unrelated id from the same machine.
    MachineID otherKey = kMachineIDApplicationKey;
    // Flipping the lowest bit of the first key byte is the smallest possible change, yet the
    // resulting UUID must still differ.
    otherKey[0] ^= 1;
    // The dereference relies on the file written above holding a valid id.
    EXPECT_NE(applicationSpecificUUID(*readMachineID(file), otherKey), uuid);
}

TEST(MachineIdentity, ReadsOnlyWellFormedMachineIDs) {
    struct Case {
        const char* name;
        std::string contents;
        bool valid;
    };
    // Together these cases say a valid file holds exactly 32 hex digits in either case, followed
    // by at most one newline; an all-zero id and the UUID form with dashes are both refused.
    const Case cases[] = {
        {"without newline", kMachineID, true},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", true},
        {"empty", "", false},
        {"not yet made", "uninitialized\n", false},
        {"all zero", std::string(32, '0') + "\n", false},
        {"too short", std::string(kMachineID).substr(1) + "\n", false},
        {"too long", std::string(kMachineID) + "0\n", false},
        {"not hexadecimal", "0123456789abcdef0123456789abcdeg\n", false},
        {"UUID form", "01234567-89ab-cdef-0123-456789abcdef\n", false},
        {"two newlines", std::string(kMachineID) + "\n\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = testDirectory() / "machine-id";
        writeFile(file, c.contents);
        EXPECT_EQ(readMachineID(file).has_value(), c.valid);
    }
    // A file that does not exist gives nullopt, the same result as a malformed one.
    EXPECT_EQ(readMachineID(testDirectory() / "missing"), std::nullopt);
}

TEST(MachineIdentity, TriesTheFilesInOrder) {
    const auto first = testDirectory() / "etc-machine-id";
    const auto second = testDirectory() / "dbus-machine-id";
    // At first only the second file exists.
    writeFile(second, std::string(kMachineID) + "\n");
    // A missing or unusable first file falls through to the second.
    EXPECT_EQ(machineApplicationUUID({first, second})->uppercaseString(), kApplicationUUID);
    writeFile(first, "uninitialized\n");
    EXPECT_EQ(machineApplicationUUID({first, second})->uppercaseString(), kApplicationUUID);
    // A valid but different first id is taken before the second file, so the result no longer
    // matches kApplicationUUID.
    writeFile(first, "fedcba9876543210fedcba9876543210\n");
    EXPECT_NE(machineApplicationUUID({first, second})->uppercaseString(), kApplicationUUID);
    // When no listed file is readable, no UUID comes back.
    EXPECT_EQ(machineApplicationUUID({testDirectory() / "none"}), std::nullopt);
}

TEST(LinuxSystemInfo, DeviceIDIsTheApplicationUUIDElseAFallbackStoredOnce) {
    const auto settings = testDirectory() / "config" / "quorvane.conf";
    const auto machineID = testDirectory() / "machine-id";
    // Each call builds new system info and defaults objects over the same files, so every call
    // behaves like a fresh launch.
    const auto start = [&] {
        return computeDeviceID(
            makeLinuxSystemInfo({{machineID},
                                 testDirectory() / "machine-info",
                                 std::make_shared<QSettingsUserDefaults>(settings)}));
    };

    writeFile(machineID, std::string(kMachineID) + "\n");
    EXPECT_EQ(start(), kApplicationUUID);
    EXPECT_FALSE(std::filesystem::exists(settings));  // the fallback is not touched

    // Without a machine id, a fallback UUID is made and written to the settings file under
    // kFallbackDeviceIDKey.
    std::filesystem::remove(machineID);
    const std::string fallback = start();
    ASSERT_TRUE(foundation::UUID::parse(fallback));
    EXPECT_NE(fallback, kApplicationUUID);
    EXPECT_EQ(QSettingsUserDefaults(settings).string(kFallbackDeviceIDKey), fallback);
    EXPECT_EQ(start(), fallback);  // a second start with new objects reads the stored one
}

TEST(LinuxSystemInfo, HostNameIsThePrettyNameElseTheKernelName) {
    const auto machineInfo = testDirectory() / "machine-info";
    const auto hostName = [&] {
        return deviceName(
            makeLinuxSystemInfo({{}, machineInfo, std::make_shared<InMemoryUserDefaults>()}));
    };
    // The live system info supplies the kernel host name, which is the expected result whenever
    // machine-info gives no usable pretty name.
    const std::string kernelName = deviceName(SystemInfoKey::liveValue());

    EXPECT_EQ(hostName(), kernelName);  // no machine-info
    writeFile(machineInfo, "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(hostName(), kernelName);  // set but empty
    // Other keys in the file are ignored, and the quotes around the value are removed.
    writeFile(machineInfo, "ICON_NAME=computer-laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n");
    EXPECT_EQ(hostName(), "Ada's Laptop");
}

TEST(MachineInfo, ReadsEnvironmentFileValues) {
    struct Case {
        const char* line;
        std::optional<std::string> expected;
    };
    // The cases follow shell-like rules. Blanks around the key, the equals sign and the value are
    // trimmed, and a backslash escapes a character outside quotes. Inside double quotes, \" and \$
    // are undone while \n stays literal. Quoted pieces join, so 'it''s' gives its.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=studio", "studio"},
        {"  PRETTY_HOSTNAME = studio  ", "studio"},
        {"PRETTY_HOSTNAME=Ada\\'s\\ Mac", "Ada's Mac"},
        {R"(PRETTY_HOSTNAME="say \"hi\" \$5 \n")", R"(say "hi" $5 \n)"},
        {"PRETTY_HOSTNAME='it''s' \"two words\"", "its two words"},
        {"PRETTY_HOSTNAME=inner  blanks kept", "inner  blanks kept"},
        {"PRETTY_HOSTNAME=\"trailing in quotes  \"", "trailing in quotes  "},
        {"# PRETTY_HOSTNAME=commented", std::nullopt},
        {"PRETTY_HOSTNAMES=other key", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto file = testDirectory() / "machine-info";
        writeFile(file, std::string(c.line) + "\n");
        EXPECT_EQ(environmentFileValue(file, "PRETTY_HOSTNAME"), c.expected);
    }

    const auto file = testDirectory() / "machine-info";
    // When the key appears twice, the last occurrence wins.
    writeFile(file, "PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=last\n");
    EXPECT_EQ(environmentFileValue(file, "PRETTY_HOSTNAME"), "last");
    EXPECT_EQ(environmentFileValue(testDirectory() / "missing", "PRETTY_HOSTNAME"), std::nullopt);
}

TEST(QSettingsUserDefaults, KeepsTextsAcrossInstances) {
    const auto file = testDirectory() / "nested" / "settings.conf";
    {
        QSettingsUserDefaults defaults(file);
        // An unset key reads as nullopt, which is distinct from an empty text.
        EXPECT_EQ(defaults.string("com.quorvane.fallbackDeviceID"), std::nullopt);
        defaults.setString("com.quorvane.fallbackDeviceID", "ABC");
        // An empty text is stored as well and must read back as empty rather than as missing.
        defaults.setString("other", "");
    }
    // A second instance opened after the first is destroyed shows that the values were written to
    // the file.
    QSettingsUserDefaults reopened(file);
    EXPECT_EQ(reopened.string("com.quorvane.fallbackDeviceID"), "ABC");
    EXPECT_EQ(reopened.string("other"), "");

    writeFile(file, "[General]\nlist=a, b\n");  // a value that is not a text
    // QSettings reads an unquoted comma-separated value as a list, so string() gives nullopt
    // instead of a joined text.
    EXPECT_EQ(QSettingsUserDefaults(file).string("list"), std::nullopt);
}

}  // namespace
