#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/linux/SingleInstance.h"
#include "platform/foundation/Dependencies.h"
#include "tests/app/linux/TestFiles.h"

using namespace quorvane;

namespace {

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    const auto folder = testDirectory() / "data" / "quorvane";
    auto first = SingleInstance::acquire(folder);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstance::acquire(folder));
    SingleInstance moved = std::move(*first);
    first.reset();  // the moved-from value holds nothing
    EXPECT_FALSE(SingleInstance::acquire(folder));
    { SingleInstance gone = std::move(moved); }
    EXPECT_TRUE(SingleInstance::acquire(folder));
}

// The lock is the folder's own: nothing planted in it, nor a folder that cannot be written
// to, lets a second agent in beside the first.
TEST(SingleInstance, WhateverTheFolderHoldsOneHolderAtATime) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> spoil;
    };
    const Case cases[] = {
        {"a link where a lock file once was",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder);
             std::filesystem::create_symlink(testDirectory() / "elsewhere.lock",
                                             folder / "Tessmoor.db.lock");
         }},
        {"a folder that cannot be written to", makeReadOnlyFolder},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = testDirectory() / ("data" + std::to_string(made++)) / "quorvane";
        c.spoil(folder);
        const auto first = SingleInstance::acquire(folder);
        ASSERT_TRUE(first);
        EXPECT_FALSE(SingleInstance::acquire(folder));
        EXPECT_FALSE(std::filesystem::exists(testDirectory() / "elsewhere.lock"));
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
}

// A link to the folder (data moved elsewhere and linked back) takes the lock of the folder
// it leads to: an agent started through the link and one started on the folder itself meet.
TEST(SingleInstance, TheFolderIsMadeForItsUserOnlyAndALinkTakesTheLockOfItsFolder) {
    const auto folder = testDirectory() / "data" / "quorvane";
    {
        const auto first = SingleInstance::acquire(folder);
        ASSERT_TRUE(first);
        struct stat status {};
        ASSERT_EQ(stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(folder.parent_path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);

        const auto linked = testDirectory() / "linked";
        std::filesystem::create_directory_symlink(folder, linked);
        EXPECT_FALSE(SingleInstance::acquire(linked));
    }
    const auto throughTheLink = SingleInstance::acquire(testDirectory() / "linked");
    ASSERT_TRUE(throughTheLink);
    EXPECT_FALSE(SingleInstance::acquire(folder));

    writeFile(testDirectory() / "plain", "a file, not a folder");
    EXPECT_THROW(SingleInstance::acquire(testDirectory() / "plain"),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(SingleInstance::acquire(testDirectory() / "plain" / "quorvane"),
                 std::filesystem::filesystem_error);
}

// The lock guards the database: it is the database's folder, whatever the runtime folder says.
TEST(SingleInstance, TheLockedFolderIsTheDatabaseFolder) {
    const auto data = testDirectory() / "data";
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.string());
    const std::filesystem::path expected =
        foundation::dependency<foundation::ApplicationSupportDirectoryKey>();
    EXPECT_EQ(expected.parent_path(), data);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", (testDirectory() / "runtime").string());
    EXPECT_EQ(SingleInstance::defaultFolder(), expected);
    unsetenv("XDG_RUNTIME_DIR");  // put back at the end of the scope
    EXPECT_EQ(SingleInstance::defaultFolder(), expected);
}

}  // namespace
