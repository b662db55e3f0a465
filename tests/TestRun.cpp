/*
 * Sets the dependency context to test, runs the optional preparation, starts the test framework
 * and adds a listener before running every test. At each test start the listener makes a fresh
 * directory under the inherited TMPDIR (or /tmp) and points TMPDIR at it. At each test end it
 * restores TMPDIR and deletes that directory with its contents.
 */
#include "tests/TestRun.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/foundation/Dependencies.h"

namespace {

class PrivateTemporaryDirectory : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR is treated as unset.
        original_ = base && *base ? base : "/tmp";
        std::string pattern = original_ + "/quorvane-test-XXXXXX";
        // mkdtemp fills in the six X's in place, so on success `pattern` holds the real path. On
        // failure TMPDIR stays as it was and `directory_` stays empty, so the end of the test
        // deletes nothing.
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "cannot make a temporary directory under " << original_;
            return;
        }
        directory_ = pattern;
        setenv("TMPDIR", directory_.c_str(), 1);
    }

    void OnTestEnd(const testing::TestInfo&) override {
        setenv("TMPDIR", original_.c_str(), 1);
        if (!directory_.empty()) {
            std::error_code ignored;
            // The error_code overload turns a failed removal into a silent no-op instead of an
            // exception inside the listener.
            std::filesystem::remove_all(directory_, ignored);
            directory_.clear();
        }
    }

private:
    std::string original_;
    std::string directory_;
};

}  // namespace

int runAllTests(int argc, char** argv, const std::function<void()>& prepare) {
    foundation::setDependencyContext(foundation::DependencyContext::test);
    if (prepare) prepare();
    testing::InitGoogleTest(&argc, argv);
    // The framework takes ownership of the appended listener.
    testing::UnitTest::GetInstance()->listeners().Append(new PrivateTemporaryDirectory);
    return RUN_ALL_TESTS();
}
