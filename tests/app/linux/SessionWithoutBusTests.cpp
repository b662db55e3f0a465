/*
 * Checks that a desktop session whose bus cannot be reached reads no session and still streams one
 * unlocked state, then releases its monitor once the stream ends.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "app/core/LockMonitorClient.h"
#include "app/linux/DesktopSession.h"
#include "app/linux/QtMainExecutor.h"
#include "tests/app/linux/LockStateRecorder.h"
#include "tests/app/linux/QtTestApplication.h"
#include "tests/app/linux/TestFiles.h"

using namespace quorvane;

namespace {

TEST(DesktopSessionWithoutBus, ReadsNoSessionAndStreamsUnlocked) {
    // A socket path in the test's own empty directory, so the connection is certain to fail.
    const QString address =
        QString::fromStdString("unix:path=" + (testDirectory() / "no-bus").string());
    const QDBusConnection absent = QDBusConnection::connectToBus(address, "quorvane-absent-bus");
    ASSERT_FALSE(absent.isConnected());

    auto main = std::make_shared<QtMainExecutor>();
    // Both bus connections the environment takes are the unconnected one.
    const auto environment = makeDesktopLockMonitorEnvironment(main, {absent, absent, ""});
    EXPECT_EQ(environment.readSession(), std::nullopt);
    {
        LockStateRecorder recorder(LockMonitorClient::live(environment).states());
        ASSERT_TRUE(recorder.waitForCount(1));
        EXPECT_EQ(recorder.states(), std::vector<LockState>{LockState::unlocked});
    }
    // The stream's end stops its monitor on the main thread.
    EXPECT_TRUE(runEventLoopUntil([&] {
        return environment.distributed->observerCount(notifications::kScreenIsLocked) == 0;
    }));
    // Drops the named connection so the name is free for later tests.
    QDBusConnection::disconnectFromBus("quorvane-absent-bus");
}

}  // namespace
