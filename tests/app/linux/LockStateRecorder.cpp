/*
 * Runs a consumer task that drains the lock-state stream and posts each state through a queued
 * call to context_'s thread, so states_ grows only on the thread that reads it; stop cancels the
 * task and waits for it.
 */
#include "tests/app/linux/LockStateRecorder.h"

#include "tests/app/linux/QtTestApplication.h"

using quorvane::LockState;

LockStateRecorder::LockStateRecorder(arch::AsyncStream<LockState> stream)
    : consumer_([this, stream = std::move(stream)](std::stop_token token) mutable {
          // The loop ends as soon as next yields no value.
          while (const auto state = stream.next(token)) {
              QMetaObject::invokeMethod(
                  &context_, [this, state = *state] { states_.push_back(state); },
                  Qt::QueuedConnection);
          }
      }) {}

bool LockStateRecorder::waitForCount(std::size_t count, std::chrono::milliseconds limit) {
    return runEventLoopUntil([&] { return states_.size() >= count; }, limit);
}

void LockStateRecorder::stop() {
    consumer_.cancel();
    // Waiting after cancel can surface the cancellation as a CancellationError, which is the
    // expected way for the task to end, so it is swallowed.
    try {
        consumer_.wait();
    } catch (const foundation::CancellationError&) {
    }
}
