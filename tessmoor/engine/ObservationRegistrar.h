#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/AnyCancellable.h"

namespace tessmoor {

// Tells observers that an observable property of an object changed, so that views can read
// it again. Each observer names one property; it is called after every change of that
// property, on the thread that made the change, also when the value read back is the same
// (a count going from 1 to 2 leaves its flag true). Registering and changing may happen on
// any thread; no lock is held while an observer runs, so an observer may read the object
// or stop observing.
template <class Property>
class ObservationRegistrar {
public:
    using Observer = std::function<void()>;

    ObservationRegistrar() = default;
    ObservationRegistrar(const ObservationRegistrar&) = delete;
    ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

    // Calls `observer` after each change of `property` until the token is cancelled or
    // destroyed. The token may outlive the registrar.
    foundation::AnyCancellable observe(Property property, Observer observer) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextID++;
            state_->observers.emplace(
                id, Entry{property, std::make_shared<Observer>(std::move(observer))});
        }
        return foundation::AnyCancellable([weak = std::weak_ptr<State>(state_), id] {
            if (const auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->observers.erase(id);
            }
        });
    }

    // Runs `mutation`, then tells the observers of `property`.
    template <class Mutation>
    void withMutation(Property property, Mutation&& mutation) {
        std::forward<Mutation>(mutation)();
        std::vector<std::shared_ptr<Observer>> toCall;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto& [id, entry] : state_->observers) {
                if (entry.property == property) toCall.push_back(entry.observer);
            }
        }
        for (const auto& observer : toCall) (*observer)();
    }

private:
    struct Entry {
        Property property;
        std::shared_ptr<Observer> observer;
    };
    struct State {
        std::mutex mutex;
        std::uint64_t nextID = 0;
        std::map<std::uint64_t, Entry> observers;
    };

    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessmoor
