#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include <QObject>

#include "app/core/LockState.h"
#include "platform/arch/AsyncStream.h"
#include "platform/foundation/TaskHandle.h"

// Consumes a lock-state stream on a thread of its own, as the reducer's effect does, and
// hands every state to the test's thread through its event loop.
class LockStateRecorder {
public:
    explicit LockStateRecorder(arch::AsyncStream<quorvane::LockState> stream);
    ~LockStateRecorder() { stop(); }

    // The states taken so far, in order; read on the test's thread.
    const std::vector<quorvane::LockState>& states() const { return states_; }
    // Runs the event loop until `count` states have come (bounded).
    bool waitForCount(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Ends the stream, as cancelling the consumer does.
    void stop();

private:
    QObject context_;
    std::vector<quorvane::LockState> states_;
    foundation::TaskHandle<> consumer_;
};
