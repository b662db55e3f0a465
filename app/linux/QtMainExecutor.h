#pragma once

#include <memory>

#include <QObject>

#include "app/linux/QObjectDeleter.h"
#include "platform/foundation/MainExecutor.h"

namespace quorvane {

// Runs posted jobs on the thread that made the executor (the main thread), from its Qt
// event loop, one at a time and in the order they were posted. A job posted from the main
// thread itself runs after the current event has been handled, never inline.
// `post` may be called from any thread. Jobs still queued when the executor is destroyed
// are dropped.
class QtMainExecutor final : public foundation::MainExecutor {
  public:
    QtMainExecutor();
    void post(Job job) override;

  private:
    std::unique_ptr<QObject, QObjectDeleter> context_;
};

}  // namespace quorvane
