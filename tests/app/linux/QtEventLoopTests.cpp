/*
 * Checks the Qt-backed main-thread pieces: QtMainExecutor runs posted jobs on its own thread in
 * posting order and drops those still queued when destroyed, QtRepeatingTimer stops once
 * invalidated, and QObjectDeleter defers a delete asked for from another thread. Every wait goes
 * through runEventLoopUntil, so nothing here times anything.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <thread>
#include <vector>

#include "app/linux/QtMainExecutor.h"
#include "app/linux/QtRepeatingTimer.h"
#include "tests/app/linux/QtTestApplication.h"

using namespace quorvane;

namespace {

TEST(QtMainExecutor, RunsJobsOnItsThreadInPostingOrderNeverInline) {
    QtMainExecutor main;
    QThread* const mainThread = QThread::currentThread();
    std::vector<int> ran;
    bool onMainThread = true;
    const auto record = [&](int n) {
        return [&, n] {
            onMainThread = onMainThread && QThread::currentThread() == mainThread;
            ran.push_back(n);
        };
    };
    main.post([&] {
        main.post(record(3));
        ran.push_back(1);  // before the job it posted
    });
    std::thread([&] { main.post(record(4)); }).join();
    main.post(record(5));
    // Nothing has run yet: even a post from the main thread itself is queued, never run inline.
    EXPECT_TRUE(ran.empty());

    ASSERT_TRUE(runEventLoopUntil([&] { return ran.size() == 4; }));
    // Job 1 posts 3 while it runs, after 4 (posted from another thread, joined first) and 5 were
    // already queued, so 3 comes last.
    EXPECT_EQ(ran, (std::vector<int>{1, 4, 5, 3}));
    EXPECT_TRUE(onMainThread);
}

TEST(QtMainExecutor, DropsJobsStillQueuedWhenDestroyed) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        QtMainExecutor main;
        main.post([held = std::move(held)] { ++*held; });
    }
    // The job never ran: destroying the executor destroyed its lambda, and with it the last owner
    // of the int.
    EXPECT_TRUE(watch.expired());
}

TEST(QtRepeatingTimer, TicksUntilInvalidated) {
    int ticks = 0;
    QtRepeatingTimer timer(std::chrono::duration<double>(0), [&] { ++ticks; });
    ASSERT_TRUE(runEventLoopUntil([&] { return ticks >= 2; }));

    timer.invalidate();
    const int stoppedAt = ticks;
    bool markerRan = false;
    // A queued call made after invalidate; once the loop has reached it, the count is compared
    // with the one taken at invalidate.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { markerRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(runEventLoopUntil([&] { return markerRan; }));
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(QObjectDeleter, DeletesOnTheObjectsOwnThread) {
    bool destroyed = false;
    auto* object = new QObject;
    QObject::connect(object, &QObject::destroyed, [&] { destroyed = true; });
    std::thread([object] { QObjectDeleter()(object); }).join();
    EXPECT_FALSE(destroyed);  // not from the other thread
    ASSERT_TRUE(runEventLoopUntil([&] { return destroyed; }));

    destroyed = false;
    object = new QObject;
    QObject::connect(object, &QObject::destroyed, [&] { destroyed = true; });
    QObjectDeleter()(object);
    EXPECT_TRUE(destroyed);  // at once on its own thread
}

}  // namespace
