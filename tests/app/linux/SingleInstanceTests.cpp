#include <gtest/gtest.h>

#include <cstdlib>

#include "app/linux/SingleInstance.h"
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

TEST(SingleInstance, AnUnusableLockFileIsAnError) {
    EXPECT_THROW(SingleInstance::acquire(testDirectory() / "missing" / "quorvane.lock"),
                 std::system_error);
}

TEST(SingleInstance, TheLockFileIsInTheRuntimeFolderWhenThereIsOne) {
    const auto runtime = testDirectory() / "runtime";
    {
        ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(SingleInstance::defaultLockFile(), runtime / "quorvane.lock");
    }
    ScopedEnvironment relative("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(SingleInstance::defaultLockFile().parent_path(),
              std::filesystem::temp_directory_path());
}

}  // namespace
