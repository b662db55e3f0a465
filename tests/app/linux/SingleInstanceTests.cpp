#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "app/linux/SingleInstance.h"
#include "platform/foundation/Dependencies.h"
#include "tests/app/linux/TestFiles.h"

using namespace quorvane;

namespace {

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    const auto lockFile = testDirectory() / "quorvane.lock";
    auto first = SingleInstance::acquire(lockFile);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstance::acquire(lockFile));
    SingleInstance moved = std::move(*first);
    first.reset();  // the moved-from value holds nothing
    EXPECT_FALSE(SingleInstance::acquire(lockFile));
    { SingleInstance gone = std::move(moved); }
    EXPECT_TRUE(SingleInstance::acquire(lockFile));
}

TEST(SingleInstance, TheFileIsMadeForItsUserOnlyAndNeverThroughALink) {
    const auto folder = testDirectory() / "data" / "quorvane";
    const auto lockFile = folder / "Tessmoor.db.lock";
    {
        const auto held = SingleInstance::acquire(lockFile);
        ASSERT_TRUE(held);
    }
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(folder.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(lockFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const auto linked = folder / "linked.lock";
    std::filesystem::create_symlink(testDirectory() / "elsewhere.lock", linked);
    EXPECT_THROW(SingleInstance::acquire(linked), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(testDirectory() / "elsewhere.lock"));

    writeFile(testDirectory() / "plain", "a file, not a folder");
    EXPECT_THROW(SingleInstance::acquire(testDirectory() / "plain" / "Tessmoor.db.lock"),
                 std::system_error);
}

// The lock guards the database: it sits beside it, whatever the runtime folder says.
TEST(SingleInstance, TheLockFileIsBesideTheDatabase) {
    const auto data = testDirectory() / "data";
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.string());
    const auto expected =
        std::filesystem::path(
            foundation::dependency<foundation::ApplicationSupportDirectoryKey>()) /
        "Tessmoor.db.lock";
    EXPECT_EQ(expected.parent_path().parent_path(), data);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", (testDirectory() / "runtime").string());
    EXPECT_EQ(SingleInstance::defaultLockFile(), expected);
    unsetenv("XDG_RUNTIME_DIR");  // put back at the end of the scope
    EXPECT_EQ(SingleInstance::defaultLockFile(), expected);
}

}  // namespace
