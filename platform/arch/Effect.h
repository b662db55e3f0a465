#pragma once

#include <exception>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/arch/CancelID.h"

namespace arch {

// Sends actions from a running effect back to its store. Once the effect is cancelled,
// sends are dropped here and again on the main executor, so an action of a cancelled
// effect is never reduced.
template <class Action>
class Send {
public:
    Send(std::function<void(Action)> deliver, std::stop_token token)
        : deliver_(std::move(deliver)), token_(std::move(token)) {}

    void operator()(Action action) const {
        if (!token_.stop_requested()) deliver_(std::move(action));
    }
    bool isCancelled() const { return token_.stop_requested(); }

private:
    std::function<void(Action)> deliver_;
    std::stop_token token_;
};

// What a reducer asks the store to do after an action: nothing, run operations on
// threads of their own, cancel running operations by ID, or several of these at once.
template <class Action>
class Effect {
public:
    // Long-running work. It gets a sender and its stop token; a CancellationError it
    // throws is the normal end of a cancelled operation.
    using Operation = std::function<void(const Send<Action>&, std::stop_token)>;
    // Receives any other error the operation throws, with the operation's sender.
    using ErrorHandler = std::function<void(std::exception_ptr, const Send<Action>&)>;

    struct Run {
        Operation operation;
        ErrorHandler onError;
        std::vector<CancelID> ids;
    };

    static Effect none() { return Effect(); }

    static Effect run(Operation operation, ErrorHandler onError = nullptr) {
        Effect effect;
        effect.runs_.push_back(Run{std::move(operation), std::move(onError), {}});
        return effect;
    }

    // Cancels every running effect tagged with `id`.
    static Effect cancel(CancelID id) {
        Effect effect;
        effect.cancellations_.push_back(id);
        return effect;
    }

    // Runs the effects side by side; cancellations take effect before anything starts.
    static Effect merge(std::vector<Effect> effects) {
        Effect merged;
        for (auto& effect : effects) {
            for (auto& run : effect.runs_) merged.runs_.push_back(std::move(run));
            for (auto& id : effect.cancellations_) merged.cancellations_.push_back(id);
        }
        return merged;
    }

    // Tags every operation of this effect with `id`. With `cancelInFlight` off, a new
    // effect with the same ID runs beside the ones already running.
    Effect cancellable(CancelID id, bool cancelInFlight = false) && {
        for (auto& run : runs_) run.ids.push_back(id);
        if (cancelInFlight) cancellations_.push_back(id);
        return std::move(*this);
    }

    bool isNone() const { return runs_.empty() && cancellations_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }
    const std::vector<CancelID>& cancellations() const { return cancellations_; }

private:
    std::vector<Run> runs_;
    std::vector<CancelID> cancellations_;
};

}  // namespace arch
