#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <utility>

#include "platform/arch/AnyHashable.h"
#include "platform/arch/SharedReaderKey.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/db/ObservationHub.h"
#include "platform/db/ValueObservation.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/database/DefaultDatabase.h"

namespace tessmoor {

// A request a fetch key runs: a hashable value (its identity is its value) that names the
// value it produces and computes it on a connection, synchronously, or throws.
template <class R>
concept FetchKeyRequest = arch::Hashable<R> && requires(const R& request, db::Database& db) {
    typename R::Value;
    { request.fetch(db) } -> std::same_as<typename R::Value>;
};

// The identity of a request made from a typed statement of row type `Row`: the statement's
// query fragment (SQL text and bindings), nothing else. Which request type it is counts
// separately, in the fetch key's identity.
template <class Row>
struct StatementKeyRequest {
    using RowType = Row;
    sql::QueryFragment statement;

    std::size_t hash() const { return statement.hash(); }
    friend bool operator==(const StatementKeyRequest&, const StatementKeyRequest&) = default;
};

// A value-observation scheduler that is also a hashable value.
template <class S>
concept HashableScheduler =
    std::derived_from<S, db::ValueObservationScheduler> && arch::Hashable<S>;

// Delivers at once, on the thread that produced the value; the first value at once too.
class ImmediateScheduler final : public db::ValueObservationScheduler {
public:
    bool immediateInitialValue() const override { return true; }
    void schedule(std::function<void()> action) const override { action(); }
    std::size_t hash() const { return 0; }
    friend bool operator==(const ImmediateScheduler&, const ImmediateScheduler&) { return true; }
};

// An animation of the user interface, as an opaque token: equal tokens are the same
// animation. Nothing here animates; the token only tells deliveries apart.
class Animation {
public:
    explicit Animation(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::size_t hash() const { return std::hash<std::string>{}(name_); }
    friend bool operator==(const Animation&, const Animation&) = default;

private:
    std::string name_;
};

// Delivers on the main executor (foundation::MainExecutorKey, read when a value is
// delivered), inside `animation`; the first value at once, on the observing thread.
class AnimatedScheduler final : public db::ValueObservationScheduler {
public:
    explicit AnimatedScheduler(std::optional<Animation> animation = std::nullopt)
        : animation(std::move(animation)) {}
    bool immediateInitialValue() const override { return true; }
    void schedule(std::function<void()> action) const override;
    std::size_t hash() const { return animation ? animation->hash() + 1 : 0; }
    friend bool operator==(const AnimatedScheduler& a, const AnimatedScheduler& b) {
        return a.animation == b.animation;
    }

    std::optional<Animation> animation;
};

// Where a fetch key delivers: none given means the ImmediateScheduler, and is a different
// identity from an ImmediateScheduler given explicitly.
class FetchDelivery {
public:
    FetchDelivery() = default;
    template <HashableScheduler S>
    static FetchDelivery scheduler(S scheduler) {
        FetchDelivery delivery;
        delivery.id_.emplace(scheduler);
        delivery.scheduler_ = std::make_shared<const S>(std::move(scheduler));
        return delivery;
    }
    static FetchDelivery animation(std::optional<Animation> animation) {
        return scheduler(AnimatedScheduler(std::move(animation)));
    }

    // The scheduler that delivers: the given one, else an ImmediateScheduler.
    std::shared_ptr<const db::ValueObservationScheduler> effectiveScheduler() const;
    const std::optional<arch::AnyHashable>& id() const { return id_; }

private:
    std::shared_ptr<const db::ValueObservationScheduler> scheduler_;
    std::optional<arch::AnyHashable> id_;
};

// What the fetch wrappers take besides their query: the database (none: the default
// database in force when the key is made) and where values go.
struct FetchOptions {
    std::shared_ptr<db::DatabaseWriter> database;
    FetchDelivery delivery;
};

// The identity of a fetch key: equal identities stand for one source.
struct FetchKeyID {
    const void* databaseID = nullptr;
    arch::AnyHashable request;
    std::type_index requestTypeID;
    std::optional<arch::AnyHashable> scheduler;

    std::size_t hash() const;
    friend bool operator==(const FetchKeyID&, const FetchKeyID&) = default;
};

// The reader key of the fetch wrappers: loads a request's value on a read connection when
// asked, and observes the database so that the value is fetched again after every commit
// that wrote what the request read (see db::ValueObservation).
//
// Immutable once made, apart from the commit count its last user-initiated load saw, which
// the subscription that follows that load reads: the load and its subscription must be
// asked of the same key object, as the shared-state runtime does.
template <class V>
class FetchKey final : public arch::SharedReaderKey<V> {
public:
    // `database` none: the default database in force now, read once.
    template <FetchKeyRequest R>
    requires std::same_as<typename R::Value, V>
    static std::shared_ptr<const FetchKey> make(
        R request, std::shared_ptr<db::DatabaseWriter> database = nullptr,
        FetchDelivery delivery = {}) {
        auto key = std::shared_ptr<FetchKey>(new FetchKey());
        key->database_ = database ? std::move(database) : defaultDatabase();
        key->requestID_.emplace(request);
        key->requestType_ = typeid(R);
        key->fetch_ = [request = std::move(request)](db::Database& db) {
            return request.fetch(db);
        };
        key->delivery_ = std::move(delivery);
        return key;
    }

    template <FetchKeyRequest R>
    requires std::same_as<typename R::Value, V>
    static std::shared_ptr<const FetchKey> make(R request, FetchOptions options) {
        return make(std::move(request), std::move(options.database), std::move(options.delivery));
    }

    const std::shared_ptr<db::DatabaseWriter>& database() const { return database_; }
    FetchKeyID fetchKeyID() const {
        return {database_.get(), *requestID_, requestType_, delivery_.id()};
    }
    arch::AnyHashable id() const override { return arch::AnyHashable(fetchKeyID()); }

    // An initial load keeps the initial value and reads nothing. A user-initiated one reads
    // on a read connection, from the writer's background thread, with the caller's
    // dependency values. The waiter is released from there as soon as the read is done; only
    // the value (or error) goes through the scheduler, which may deliver on the very thread
    // that waits. Asked where the read may never start while the load is waited for, it
    // fails at once with a misuse error: on the writer's background thread itself (a
    // subscriber that loads), or inside a read or write of the same database (the read needs
    // the writer's turn on a queue, a free reader on a pool, and waits behind any earlier
    // job that needs the turn).
    void load(arch::LoadContext<V> context, arch::LoadContinuation<V> continuation) const override {
        if (!context.isUserInitiated()) {
            continuation.resumeReturningInitialValue();
            return;
        }
        if (database_->isOnBackgroundThread()) {
            continuation.resume(std::make_exception_ptr(db::DatabaseError::misuse(
                "a fetch cannot be loaded and waited for on its database's background thread, "
                "where the load would wait for itself")));
            return;
        }
        if (database_->isInsideAccess()) {
            continuation.resume(std::make_exception_ptr(db::DatabaseError::misuse(
                "a fetch cannot be loaded and waited for inside a read or write of its "
                "database, where the load would wait for itself")));
            return;
        }
        database_->post([database = database_, fetch = fetch_, mark = loadMark_,
                         scheduler = delivery_.effectiveScheduler(), continuation] {
            // Taken before the read begins: every commit it counts is in the read's snapshot.
            const auto count = database->observationHub().commitCount();
            auto outcome = [&]() -> arch::LoadOutcome<V> {
                try {
                    return database->read(fetch);
                } catch (...) {
                    return std::current_exception();
                }
            }();
            mark->store(count);
            continuation.resume(std::move(outcome), [&scheduler](std::function<void()> deliver) {
                scheduler->schedule(std::move(deliver));
            });
        });
    }

    // Observes the request. The first value is delivered during this call; after a
    // user-initiated load it is dropped, unless a commit came since that load read (its
    // value would then be newer than the loaded one). Fetch errors reach the subscriber as
    // errors and the observation goes on.
    arch::SharedSubscription subscribe(arch::LoadContext<V> context,
                                       arch::SharedSubscriber<V> subscriber) const override {
        auto first = db::FirstValue::deliver();
        if (context.isUserInitiated()) {
            const auto mark = loadMark_->exchange(kNoLoad);
            first = mark == kNoLoad ? db::FirstValue::skip()
                                    : db::FirstValue::skipUnlessCommittedSince(mark);
        }
        auto cancellable =
            std::make_shared<db::ObservationCancellable>(db::ValueObservation<V>(fetch_).start(
                *database_, delivery_.effectiveScheduler(), subscriber.yieldError,
                subscriber.yieldValue, first));
        // The observation holds no reference to its writer; the subscription does.
        return arch::SharedSubscription(
            [cancellable, database = database_] { cancellable->cancel(); });
    }

private:
    static constexpr std::uint64_t kNoLoad = std::numeric_limits<std::uint64_t>::max();

    FetchKey() = default;

    std::shared_ptr<db::DatabaseWriter> database_;
    std::optional<arch::AnyHashable> requestID_;
    std::type_index requestType_ = typeid(void);
    std::function<V(db::Database&)> fetch_;
    FetchDelivery delivery_;
    std::shared_ptr<std::atomic<std::uint64_t>> loadMark_ =
        std::make_shared<std::atomic<std::uint64_t>>(kNoLoad);
};

// The handle a wrapper's load returns: awaiting it suspends until it is cancelled, and its
// cancellation runs `onCancel` (the wrapper then stops following the database). Copies
// share the handle.
class FetchSubscription {
public:
    explicit FetchSubscription(std::function<void()> onCancel);

    // Blocks until the task it starts is cancelled, by `cancel` or by a stop of `waiter`;
    // `onCancel` runs then, once, and this returns. A task stored by an earlier call is
    // released, not cancelled (its own waiter can still end it).
    void awaitCancellation(std::stop_token waiter = {}) const;

    // Cancels the task of the latest `awaitCancellation`, if any; nothing happens before
    // one. Any thread.
    void cancel() const;

private:
    struct State {
        foundation::LockIsolated<std::shared_ptr<foundation::TaskHandle<>>> cancellable;
        std::function<void()> onCancel;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessmoor
