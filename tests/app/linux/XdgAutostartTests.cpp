/*
 * Checks XdgAutostart against a temporary XDG_CONFIG_HOME: registering writes an entry
 * DesktopEntry can read back, unregistering removes it, and status reads what is on disk, so
 * desktop edits, a moved program or a bad Exec line all show. Each test gets the fixture afresh,
 * with the config home set for its life and an executable script in a folder whose name has a
 * space.
 */
#include <gtest/gtest.h>

#include "app/linux/DesktopEntry.h"
#include "app/linux/XdgAutostart.h"
#include "tests/app/linux/TestFiles.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// An autostart entry under a temporary XDG_CONFIG_HOME, for a program that exists.
class XdgAutostartFixture : public testing::Test {
protected:
    // The program must exist and be executable, or the entry's status reads notFound.
    void SetUp() override {
        writeFile(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    XdgAutostart::Entry entry() const {
        return {
            XdgAutostart::defaultDirectory(), "quorvane.desktop", "Quorvane", {program.string()}};
    }

    const ScopedEnvironment configHome{"XDG_CONFIG_HOME", (testDirectory() / "config").string()};
    // The space in the path means the Exec line must quote it for execArguments to read back a
    // single argument.
    const fs::path program = testDirectory() / "My Apps" / "quorvane";
};

TEST_F(XdgAutostartFixture, RegisterWritesAnEnabledEntryAndUnregisterRemovesIt) {
    const auto client = XdgAutostart::client(entry());
    const fs::path file = testDirectory() / "config" / "autostart" / "quorvane.desktop";
    EXPECT_EQ(client.status(), LoginItemStatus::notRegistered);

    client.registerApp();
    EXPECT_EQ(client.status(), LoginItemStatus::enabled);
    const auto written = DesktopEntry::parse(readFile(file));
    EXPECT_EQ(written.string("Type"), "Application");
    EXPECT_EQ(written.string("Name"), "Quorvane");
    EXPECT_EQ(written.execArguments(), std::vector<std::string>{program.string()});
    // Folders made for the entry are private to the user; the entry itself is readable.
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    // Masked to the nine rwx bits; the expected value is 0644.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    client.registerApp();  // again: still one entry, no temporary file left behind
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);

    client.unregisterApp();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(client.status(), LoginItemStatus::notRegistered);
    EXPECT_NO_THROW(client.unregisterApp());
}

TEST_F(XdgAutostartFixture, StatusFollowsWhatTheDesktopDidToTheEntry) {
    const XdgAutostart autostart(entry());
    // The program's path quoted, for cases written without the client's own contents.
    const std::string exec = "Exec=\"" + program.string() + "\"\n";
    struct Case {
        const char* name;
        std::string contents;
        LoginItemStatus expected;
    };
    // Only the [Desktop Entry] group counts, so Hidden=true elsewhere leaves it enabled; a missing
    // or non-executable program, no Exec, or an Exec that does not parse reads notFound; a bare
    // name such as sh is looked up in PATH.
    const Case cases[] = {
        {"as written", autostart.contents(), LoginItemStatus::enabled},
        {"hidden", autostart.contents() + "Hidden=true\n", LoginItemStatus::requiresApproval},
        {"switched off in GNOME",
         "[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::requiresApproval},
        {"hidden only in another group", autostart.contents() + "[Other]\nHidden=true\n",
         LoginItemStatus::enabled},
        {"program gone", "[Desktop Entry]\nExec=" + (testDirectory() / "gone").string() + "\n",
         LoginItemStatus::notFound},
        {"program not executable",
         "[Desktop Entry]\nExec=" + (testDirectory() / "plain").string() + "\n",
         LoginItemStatus::notFound},
        {"no Exec", "[Desktop Entry]\nType=Application\n", LoginItemStatus::notFound},
        {"unterminated quote", "[Desktop Entry]\nExec=\"" + program.string() + "\n",
         LoginItemStatus::notFound},
        {"program found in PATH", "[Desktop Entry]\nExec=sh -c true\n", LoginItemStatus::enabled},
    };
    // A data file with no execute bit, for the "program not executable" case.
    writeFile(testDirectory() / "plain", "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same entry file, so no case sees the one before.
        writeFile(autostart.path(), c.contents);
        EXPECT_EQ(autostart.status(), c.expected);
    }
}

TEST_F(XdgAutostartFixture, MovedProgramIsNotFoundUntilRegisteredAgain) {
    const auto client = XdgAutostart::client(entry());
    client.registerApp();
    // The entry is unchanged but its program is gone, so status reads notFound.
    fs::rename(program, testDirectory() / "moved");
    EXPECT_EQ(client.status(), LoginItemStatus::notFound);

    auto moved = entry();
    moved.command = {(testDirectory() / "moved").string()};
    // Same directory and file name, so this client overwrites the one entry and the first client
    // sees it enabled again.
    XdgAutostart::client(moved).registerApp();
    EXPECT_EQ(client.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartFixture, RegisterReplacesAnEntryTheDesktopDisabled) {
    const auto client = XdgAutostart::client(entry());
    // The client's own contents plus Hidden=true, as the desktop leaves an entry it disabled.
    writeFile(XdgAutostart(entry()).path(), XdgAutostart(entry()).contents() + "Hidden=true\n");
    ASSERT_EQ(client.status(), LoginItemStatus::requiresApproval);
    client.registerApp();
    EXPECT_EQ(client.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartFixture, RegisterFailsWhenTheFolderCannotBeMade) {
    // A regular file where the autostart folder goes makes creating it fail; the error reaches the
    // caller as std::system_error and nothing is registered.
    writeFile(testDirectory() / "config" / "autostart", "a file where the folder should be");
    const auto client = XdgAutostart::client(entry());
    EXPECT_THROW(client.registerApp(), std::system_error);
    EXPECT_EQ(client.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartFixture, DefaultDirectoryIgnoresARelativeConfigHome) {
    EXPECT_EQ(XdgAutostart::defaultDirectory(), testDirectory() / "config" / "autostart");
    const ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    EXPECT_EQ(XdgAutostart::defaultDirectory(), fs::path(home) / ".config" / "autostart");
}

}  // namespace
