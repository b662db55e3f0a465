// Every test of the desktop layer runs under one QCoreApplication, made before the first
// test and destroyed after the last.
#include "tests/app/linux/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "tests/app/linux/QtApplicationEnvironment.h"

namespace {

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment<QCoreApplication>);

}  // namespace

bool runEventLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    if (condition()) return true;
    // A running loop, as in the agent, so that deferred deletes happen as they do there.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Checked at every pass of the loop, once the pass's events have been handled.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [&] {
                         if (condition()) loop.quit();
                     });
    deadline.start(limit);
    loop.exec();
    return condition();
}
