#pragma once

#include <csignal>
#include <functional>
#include <memory>

#include <QSocketNotifier>

namespace quorvane {

// Turns SIGTERM and SIGINT into a call of `onSignal` on the main thread's event loop, so
// the agent quits the way the quit button does and its database closes as the program
// ends. The handler itself only writes one byte to a pipe; everything else runs from the
// loop. One instance at a time; the previous handlers come back when it is destroyed.
class TerminationSignals final {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void drain();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

}  // namespace quorvane
