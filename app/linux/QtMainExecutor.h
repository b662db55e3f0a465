#pragma once

#include <memory>
#include <mutex>

#include <QObject>

#include "platform/foundation/MainExecutor.h"

namespace quorvane {

// Runs posted jobs on the thread that made the executor (the main thread), from its Qt
// event loop, one at a time and in the order they were posted. A job posted from the main
// thread itself runs after the current event has been handled, never inline.
// `post` may be called from any thread. Jobs still queued when the executor stops or is
// destroyed are dropped, and so are jobs posted after that.
class QtMainExecutor final : public foundation::MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(Job job) override;

    // Runs the jobs queued so far (and those they post) now, on the main thread.
    void runPending();
    // Drops the queued jobs and lets go of the Qt object behind the queue; call on the
    // main thread while the QCoreApplication exists.
    void stop();

private:
    std::mutex mutex_;
    QObject* context_;
};

}  // namespace quorvane
