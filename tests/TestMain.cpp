// The one test entry: the test context is set explicitly, and every test runs with a
// temporary directory of its own as TMPDIR, removed when the test ends.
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
        original_ = base && *base ? base : "/tmp";
        std::string pattern = original_ + "/quorvane-test-XXXXXX";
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
            std::filesystem::remove_all(directory_, ignored);
            directory_.clear();
        }
    }

private:
    std::string original_;
    std::string directory_;
};

}  // namespace

int main(int argc, char** argv) {
    foundation::setDependencyContext(foundation::DependencyContext::test);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new PrivateTemporaryDirectory);
    return RUN_ALL_TESTS();
}
