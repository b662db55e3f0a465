#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/arch/SharedReaderKey.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"

namespace arch {
namespace detail {

// Callbacks to run after a change, each until its subscription ends. Any thread; the
// callbacks run outside the lock. One that throws is reported as an issue and the others are
// still called: a listener's failure is no failure of the change.
class ChangeListeners {
public:
    SharedSubscription add(std::function<void()> listener) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextID++;
            state_->listeners.emplace(id, std::move(listener));
        }
        return SharedSubscription([weak = std::weak_ptr<State>(state_), id] {
            if (const auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->listeners.erase(id);
            }
        });
    }

    void notify() const {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto& [id, listener] : state_->listeners) listeners.push_back(listener);
        }
        for (const auto& listener : listeners) {
            try {
                listener();
            } catch (...) {
                foundation::reportIssue("A listener of a shared value failed",
                                        std::current_exception());
            }
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::uint64_t nextID = 0;
        std::map<std::uint64_t, std::function<void()>> listeners;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Where a reader's value comes from: a constant, a key's load and observation, or a
// member of another reader's value.
template <class V>
class Source {
public:
    virtual ~Source() = default;
    virtual V value() const = 0;
    virtual std::exception_ptr loadError() const = 0;
    virtual bool isLoading() const = 0;
    // One user-initiated load, waited for; throws its error, or CancellationError when
    // `stop` is requested first.
    virtual void load(std::stop_token stop) = 0;
    virtual SharedSubscription listen(std::function<void()> changed) = 0;
};

template <class V>
class ConstantSource final : public Source<V> {
public:
    explicit ConstantSource(V value) : value_(std::move(value)) {}
    V value() const override { return value_; }
    std::exception_ptr loadError() const override { return nullptr; }
    bool isLoading() const override { return false; }
    void load(std::stop_token) override {}
    SharedSubscription listen(std::function<void()>) override { return {}; }

private:
    const V value_;
};

// The value of one key: loaded on demand, kept current by the key's observation, which
// lives as long as this source.
template <class V>
class KeyedSource final : public Source<V>, public std::enable_shared_from_this<KeyedSource<V>> {
public:
    KeyedSource(std::shared_ptr<const SharedReaderKey<V>> key, V value)
        : key_(std::move(key)), value_(std::move(value)) {}

    V value() const override {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::exception_ptr loadError() const override {
        std::lock_guard lock(mutex_);
        return loadError_;
    }
    bool isLoading() const override {
        std::lock_guard lock(mutex_);
        return loadingCount_ > 0;
    }
    SharedSubscription listen(std::function<void()> changed) override {
        return listeners_.add(std::move(changed));
    }

    // The load and observation of a new reader: the load is not waited for.
    void startWithInitialValue(V initial) {
        key_->load(LoadContext<V>::initialValue(initial), continuation(nullptr));
        observe(LoadContext<V>::initialValue(std::move(initial)));
    }

    // A user-initiated load waited for; the first one also starts the observation, after
    // the load, whatever its outcome, even when the wait is stopped.
    void load(std::stop_token stop) override {
        auto waiter = std::make_shared<Waiter>();
        std::optional<std::exception_ptr> outcome;
        {
            // A key may throw before it resumes: the load is over then too.
            const Loading loading(*this);
            key_->load(LoadContext<V>::userInitiated(), continuation(waiter));
            outcome = waiter->wait(stop);
        }
        const bool startsObserving = !observing_.exchange(true);
        if (!outcome) {
            // Nobody waits for the load's value any more, and it could land after newer ones:
            // it is dropped, and the observation gives the first value itself.
            {
                std::lock_guard lock(mutex_);
                waiter->abandoned = true;
            }
            if (startsObserving) observe(LoadContext<V>::initialValue(value()));
            throw foundation::CancellationError();
        }
        if (startsObserving) observe(LoadContext<V>::userInitiated());
        if (*outcome) std::rethrow_exception(*outcome);
    }

    // For a source made by a re-point, which starts observing after its first load.
    void deferObservation() { observing_ = false; }

private:
    // Counts a load as under way while it lives.
    class Loading {
    public:
        explicit Loading(KeyedSource& source) : source_(source) { source_.setLoading(+1); }
        ~Loading() { source_.setLoading(-1); }
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;

    private:
        KeyedSource& source_;
    };

    // One user-initiated load: its waiter, and whether its outcome may still be stored.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<std::exception_ptr> outcome;
        // Under the source's mutex.
        bool abandoned = false;
        std::optional<std::uint64_t> observedAtRelease;

        void finish(std::exception_ptr error) {
            {
                std::lock_guard lock(mutex);
                outcome = std::move(error);
            }
            done.notify_all();
        }
        // The load's error (none for success), or none at all when `stop` came first. A stop
        // requested before the wait began came first even when the load has finished by then:
        // a waiter that gave up beforehand must not depend on how fast the load was.
        std::optional<std::exception_ptr> wait(std::stop_token stop) {
            std::unique_lock lock(mutex);
            if (stop.stop_requested()) return std::nullopt;
            if (!done.wait(lock, stop, [&] { return outcome.has_value(); })) return std::nullopt;
            return outcome;
        }
    };

    LoadContinuation<V> continuation(std::shared_ptr<Waiter> waiter) {
        auto weak = this->weak_from_this();
        auto store = [weak, waiter](LoadOutcome<V> outcome) {
            if (const auto self = weak.lock()) self->storeLoaded(std::move(outcome), waiter.get());
        };
        if (!waiter) return LoadContinuation<V>(std::move(store));
        return LoadContinuation<V>(std::move(store), [weak, waiter](std::exception_ptr error) {
            if (const auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                waiter->observedAtRelease = self->observed_;
            }
            waiter->finish(std::move(error));
        });
    }

    // A load's outcome. One stored after its waiter was released loses to any value the
    // observation brought meanwhile, which was fetched later.
    void storeLoaded(LoadOutcome<V> outcome, const Waiter* waiter) {
        {
            std::lock_guard lock(mutex_);
            if (waiter && (waiter->abandoned || (waiter->observedAtRelease &&
                                                 *waiter->observedAtRelease != observed_))) {
                return;
            }
            if (auto* value = std::get_if<V>(&outcome)) {
                value_ = std::move(*value);
                loadError_ = nullptr;
            } else if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
                loadError_ = *error;
            } else {
                return;
            }
        }
        listeners_.notify();
    }

    void observe(LoadContext<V> context) {
        auto weak = this->weak_from_this();
        auto subscription = key_->subscribe(
            std::move(context), SharedSubscriber<V>{[weak](V value) {
                                                        if (const auto self = weak.lock())
                                                            self->receive(std::move(value));
                                                    },
                                                    [weak](std::exception_ptr error) {
                                                        if (const auto self = weak.lock())
                                                            self->fail(error);
                                                    }});
        std::lock_guard lock(mutex_);
        subscription_ = std::move(subscription);
    }

    void receive(V value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            loadError_ = nullptr;
            ++observed_;
        }
        listeners_.notify();
    }
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            loadError_ = std::move(error);
            ++observed_;
        }
        listeners_.notify();
    }
    void setLoading(int delta) {
        {
            std::lock_guard lock(mutex_);
            loadingCount_ += delta;
        }
        listeners_.notify();
    }

    const std::shared_ptr<const SharedReaderKey<V>> key_;
    mutable std::mutex mutex_;
    V value_;
    std::exception_ptr loadError_;
    int loadingCount_ = 0;
    std::uint64_t observed_ = 0;  // outcomes the observation brought
    SharedSubscription subscription_;
    std::atomic<bool> observing_{true};
    ChangeListeners listeners_;
};

// The live keyed sources of one value type, by key identity.
template <class V>
class SourceRegistry {
public:
    static SourceRegistry& shared() {
        static SourceRegistry registry;
        return registry;
    }

    // The live source of a key equal to `key`, else a new one holding `value` (second: true).
    std::pair<std::shared_ptr<KeyedSource<V>>, bool> sourceFor(
        const std::shared_ptr<const SharedReaderKey<V>>& key, const V& value) {
        const auto id = key->id();
        std::lock_guard lock(mutex_);
        if (const auto it = sources_.find(id); it != sources_.end()) {
            if (auto live = it->second.lock()) return {std::move(live), false};
        }
        std::erase_if(sources_, [](const auto& entry) { return entry.second.expired(); });
        auto made = std::make_shared<KeyedSource<V>>(key, value);
        sources_.insert_or_assign(id, made);
        return {std::move(made), true};
    }

private:
    std::mutex mutex_;
    std::unordered_map<AnyHashable, std::weak_ptr<KeyedSource<V>>> sources_;
};

// What every copy of one reader shares: its current source, which a re-point replaces.
template <class V>
class Box : public std::enable_shared_from_this<Box<V>> {
public:
    std::shared_ptr<Source<V>> source() const {
        std::lock_guard lock(mutex_);
        return source_;
    }

    void point(std::shared_ptr<Source<V>> source) {
        auto listening = source->listen([weak = this->weak_from_this()] {
            if (const auto self = weak.lock()) self->listeners_.notify();
        });
        {
            std::lock_guard lock(mutex_);
            if (source_ == source) return;
            source_ = std::move(source);
            std::swap(listening_, listening);
        }
        listeners_.notify();
    }

    SharedSubscription listen(std::function<void()> changed) {
        return listeners_.add(std::move(changed));
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Source<V>> source_;
    SharedSubscription listening_;
    ChangeListeners listeners_;
};

// One member of another reader's value, following that reader's re-points.
template <class M, class V>
class ProjectedSource final : public Source<M> {
public:
    ProjectedSource(std::shared_ptr<Box<V>> parent, std::function<M(const V&)> member)
        : parent_(std::move(parent)), member_(std::move(member)) {}

    M value() const override { return member_(parent_->source()->value()); }
    std::exception_ptr loadError() const override { return parent_->source()->loadError(); }
    bool isLoading() const override { return parent_->source()->isLoading(); }
    void load(std::stop_token stop) override { parent_->source()->load(stop); }
    SharedSubscription listen(std::function<void()> changed) override {
        return parent_->listen(std::move(changed));
    }

private:
    const std::shared_ptr<Box<V>> parent_;
    const std::function<M(const V&)> member_;
};

}  // namespace detail

// A read-only shared value: a handle to a box that holds the value's current source. Copies
// share the box, so a re-point through one copy is seen by all; assigning a reader replaces
// this copy's handle only.
//
// A reader made from a key shares the source of every live reader of an equal key (see
// SharedReaderKey::id); a new source starts with the reader's initial value, asks the key
// for its initial load, and observes it while some reader uses it. Every member may be
// called from any thread.
template <class V>
class SharedReader {
public:
    // A constant.
    explicit SharedReader(V value = V()) : box_(std::make_shared<detail::Box<V>>()) {
        box_->point(std::make_shared<detail::ConstantSource<V>>(std::move(value)));
    }
    static SharedReader constant(V value) { return SharedReader(std::move(value)); }

    // The source of `key`, starting from `initialValue` when no reader of an equal key lives.
    SharedReader(std::shared_ptr<const SharedReaderKey<V>> key, V initialValue)
        : box_(std::make_shared<detail::Box<V>>()) {
        auto [source, isNew] = detail::SourceRegistry<V>::shared().sourceFor(key, initialValue);
        box_->point(source);
        if (isNew) source->startWithInitialValue(std::move(initialValue));
    }

    V value() const { return box_->source()->value(); }
    // The error of the last load or observed fetch, cleared by the next value.
    std::exception_ptr loadError() const { return box_->source()->loadError(); }
    bool isLoading() const { return box_->source()->isLoading(); }

    // The members below that re-point or load change the box every copy shares, not this
    // handle, so they are const.

    // Re-points this reader (and its copies) at `key`'s source at once, then waits for one
    // user-initiated load of it and throws its error; the reader stays on the new source
    // either way. Without a live source of an equal key, the new one starts from this
    // reader's current value, skips the initial load, and starts observing after this load.
    void load(std::shared_ptr<const SharedReaderKey<V>> key, std::stop_token stop = {}) const {
        auto [source, isNew] = detail::SourceRegistry<V>::shared().sourceFor(key, value());
        if (isNew) source->deferObservation();
        box_->point(source);
        source->load(stop);
    }

    // Loads the current source again, waits for it and throws its error. A constant has
    // nothing to load.
    void load(std::stop_token stop = {}) const { box_->source()->load(stop); }

    // Makes this reader (and its copies) read what `other` reads now.
    void takeSource(const SharedReader& other) const { box_->point(other.box_->source()); }

    // A reader of one member of this reader's value, following its re-points.
    template <class Member>
    auto member(Member member) const {
        using M = std::decay_t<std::invoke_result_t<Member&, const V&>>;
        SharedReader<M> projected(M{});
        projected.box_->point(std::make_shared<detail::ProjectedSource<M, V>>(
            box_, std::function<M(const V&)>(std::move(member))));
        return projected;
    }

    // Calls `receive` with the current value now, then with the value after every change
    // (a value, an error, a load starting or ending, a re-point) until the subscription
    // ends. Calls come on the thread that made the change.
    SharedSubscription subscribe(std::function<void(const V&)> receive) const {
        auto box = box_;
        receive(box->source()->value());
        return box->listen([weak = std::weak_ptr<detail::Box<V>>(box), receive] {
            if (const auto box = weak.lock()) receive(box->source()->value());
        });
    }

    // The view-update hook; nothing to do here.
    void update() {}

private:
    template <class>
    friend class SharedReader;
    std::shared_ptr<detail::Box<V>> box_;
};

}  // namespace arch
