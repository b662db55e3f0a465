#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/arch/Effect.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/MainExecutor.h"
#include "platform/foundation/TaskHandle.h"

namespace arch {

// One running operation of an effect.
struct RunningEffect {
    std::vector<CancelID> ids;
    foundation::TaskHandle<> task;
};

// The effects one `send` started. Cancelling it cancels them; waiting on it returns
// when all have ended, and a stop of the waiter's token cancels them first.
class StoreTask {
public:
    StoreTask() = default;
    explicit StoreTask(std::vector<std::shared_ptr<RunningEffect>> effects)
        : effects_(std::move(effects)) {}

    void cancel() const {
        for (const auto& effect : effects_) effect->task.cancel();
    }
    void wait(std::stop_token waiter = {}) const {
        for (const auto& effect : effects_) effect->task.wait(waiter);
    }
    bool isFinished() const {
        return std::all_of(effects_.begin(), effects_.end(),
                           [](const auto& e) { return e->task.isFinished(); });
    }

private:
    std::vector<std::shared_ptr<RunningEffect>> effects_;
};

// Holds one state value and reduces actions into it on the main executor.
//
// `send`, `state` and `observe` belong to the main executor's thread. Effects run on
// threads of their own and send their actions back through the executor. Destroying the
// store cancels every effect and joins every thread before the state goes away.
template <class State, class Action>
class Store {
public:
    using Reducer = std::function<Effect<Action>(State&, const Action&)>;
    using Observer = std::function<void(const State&)>;

    Store(State initial, Reducer reducer,
          std::shared_ptr<foundation::MainExecutor> executor =
              foundation::dependency<foundation::MainExecutorKey>())
        : core_(std::make_shared<Core>(std::move(initial), std::move(reducer),
                                       std::move(executor))) {}

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    ~Store() {
        std::vector<std::shared_ptr<RunningEffect>> running;
        {
            std::lock_guard lock(core_->mutex);
            running = std::move(core_->running);
        }
        for (const auto& effect : running) effect->task.cancel();
        for (const auto& effect : running) {
            try {
                effect->task.wait();
            } catch (...) {
                // An effect's own errors were handled on its thread; nothing is left to do.
            }
        }
    }

    // Reduces `action` at once and starts the effects it returns.
    StoreTask send(const Action& action) { return core_->send(core_, action); }

    const State& state() const { return core_->state; }

    // `observer` is called after every action that changed the state.
    void observe(Observer observer) { core_->observers.push_back(std::move(observer)); }

private:
    struct Core {
        Core(State initial, Reducer r, std::shared_ptr<foundation::MainExecutor> e)
            : state(std::move(initial)), reducer(std::move(r)), executor(std::move(e)) {}

        State state;
        Reducer reducer;
        std::shared_ptr<foundation::MainExecutor> executor;
        std::vector<Observer> observers;
        std::recursive_mutex reducing;  // an inline executor may deliver from effect threads
        std::mutex mutex;               // guards `running`
        std::vector<std::shared_ptr<RunningEffect>> running;

        StoreTask send(const std::shared_ptr<Core>& self, const Action& action) {
            Effect<Action> effect;
            {
                std::lock_guard lock(reducing);
                const State before = state;
                effect = reducer(state, action);
                if (!(before == state))
                    for (const auto& observer : observers) observer(state);
            }
            forgetFinished();
            for (const auto& id : effect.cancellations()) cancel(id);
            std::vector<std::shared_ptr<RunningEffect>> started;
            for (const auto& run : effect.runs()) started.push_back(start(self, run));
            return StoreTask(std::move(started));
        }

        void cancel(const CancelID& id) {
            std::lock_guard lock(mutex);
            for (const auto& effect : running)
                if (std::find(effect->ids.begin(), effect->ids.end(), id) != effect->ids.end())
                    effect->task.cancel();
        }

        void forgetFinished() {
            std::vector<std::shared_ptr<RunningEffect>> finished;
            {
                std::lock_guard lock(mutex);
                auto split =
                    std::stable_partition(running.begin(), running.end(),
                                          [](const auto& e) { return !e->task.isFinished(); });
                finished.assign(std::make_move_iterator(split),
                                std::make_move_iterator(running.end()));
                running.erase(split, running.end());
            }
            // `finished` joins its threads here, outside the lock.
        }

        std::shared_ptr<RunningEffect> start(const std::shared_ptr<Core>& self,
                                             const typename Effect<Action>::Run& run) {
            auto effect = std::make_shared<RunningEffect>();
            effect->ids = run.ids;
            std::weak_ptr<Core> weak = self;
            effect->task =
                foundation::TaskHandle<>([weak, executor = executor, operation = run.operation,
                                          onError = run.onError](std::stop_token token) {
                    const Send<Action> send(
                        [weak, executor, token](Action action) {
                            executor->post([weak, token, action = std::move(action)] {
                                if (token.stop_requested()) return;
                                if (auto core = weak.lock()) core->send(core, action);
                            });
                        },
                        token);
                    try {
                        operation(send, token);
                    } catch (...) {
                        const auto error = std::current_exception();
                        if (foundation::isCancellation(error)) return;
                        if (onError)
                            onError(error, send);
                        else
                            foundation::reportIssue("An effect threw an error that nothing handled",
                                                    error);
                    }
                });
            std::lock_guard lock(mutex);
            running.push_back(effect);
            return effect;
        }
    };

    std::shared_ptr<Core> core_;
};

}  // namespace arch
