#include "app/linux/QtMainExecutor.h"

namespace quorvane {

QtMainExecutor::QtMainExecutor() : context_(new QObject) {}

void QtMainExecutor::post(Job job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

}  // namespace quorvane
