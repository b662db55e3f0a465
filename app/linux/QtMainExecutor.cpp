/*
 * Queues jobs as queued calls on one QObject made on the constructing thread; the mutex guards
 * that pointer, which stop clears so that later posts do nothing.
 */
#include "app/linux/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/linux/QObjectDeleter.h"

namespace quorvane {

QtMainExecutor::QtMainExecutor() : context_(new QObject) {}

QtMainExecutor::~QtMainExecutor() {
    QObjectDeleter()(context_);
}

void QtMainExecutor::post(Job job) {
    std::lock_guard lock(mutex_);
    if (context_) QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void QtMainExecutor::runPending() {
    QObject* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        context = context_;
    }
    // The lock is released first, so jobs run here may post again without deadlock.
    if (context) QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
}

void QtMainExecutor::stop() {
    QObject* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        context = std::exchange(context_, nullptr);
    }
    delete context;  // its queued jobs go with it
}

}  // namespace quorvane
