#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <memory>

// Runs every test of a program under one Qt application object of type `Application`, made
// before the first test and destroyed after the last; with a platform name, on that Qt
// platform plugin.
template <class Application>
class QtApplicationEnvironment final : public testing::Environment {
public:
    explicit QtApplicationEnvironment(const char* platform = nullptr) : platform_(platform) {}

    void SetUp() override {
        if (platform_) qputenv("QT_QPA_PLATFORM", platform_);
        application_ = std::make_unique<Application>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    const char* platform_;
    int argc_ = 1;
    char name_[16] = "quorvane-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<Application> application_;
};
