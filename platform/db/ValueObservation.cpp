#include "platform/db/ValueObservation.h"

#include <mutex>

#include "platform/db/ObservationHub.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"

namespace db::detail {
namespace {

// One started observation.
//
// Three locks, taken in this order and never the other way: `turn_` (one fetch and its
// delivery at a time), then the writer's own locks (the fetch's read), then `mutex_` (the
// flags). The hub calls in under the writer's turn and its own lock, and takes only
// `mutex_`, so a commit never waits for a fetch or a delivery.
//
// While a fetch is under way, what it reads is not known yet: the tables that commits write
// meanwhile are kept, and once the fetch's region is known, a commit among them that touched
// it queues the next fetch, so none between the fetch's snapshot and that moment goes unseen.
class Run final : public ObservationHub::Observation, public std::enable_shared_from_this<Run> {
public:
    Run(DatabaseWriter& writer, std::shared_ptr<const ValueObservationScheduler> scheduler,
        ObservationRun::Fetch fetch, ObservationRun::ErrorHandler onError)
        : writer_(writer),
          scheduler_(std::move(scheduler)),
          fetch_(std::move(fetch)),
          onError_(std::move(onError)),
          dependencies_(foundation::currentDependencies()) {}

    void begin(FirstValue first) {
        foundation::DependencyScope scope(dependencies_);
        std::unique_lock turn(turn_);
        // Registered before the count is read and before the first fetch, so a commit the
        // count misses, or that the first fetch does not see, queues another fetch.
        const auto countAtStart = writer_.observationHub().add(shared_from_this());
        skipNext_ = first.kind == FirstValue::Kind::skip ||
                    (first.kind == FirstValue::Kind::skipUnlessCommittedSince &&
                     first.commitCount == countAtStart);
        if (!scheduler_->immediateInitialValue()) {
            turn.unlock();
            queueFetch();
            return;
        }
        auto delivery = fetchOnce();
        if (!std::exchange(skipNext_, false) && !isCancelled()) delivery();
    }

    void cancel() {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
        }
        writer_.observationHub().remove(this);
    }

    void databaseDidCommit(const DatabaseRegion& written) override {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            // From registration until the fetch under way has read, the commit may or may not
            // be in that fetch's snapshot: it is checked against what the fetch read.
            if (fetching_) {
                writtenWhileFetching_.formUnion(written);
                return;
            }
            if (fetchQueued_ || !region_.intersects(written)) return;
            fetchQueued_ = true;
        }
        postFetch();
    }

private:
    bool isCancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    void queueFetch() {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || fetchQueued_) return;
            fetchQueued_ = true;
        }
        postFetch();
    }

    void postFetch() {
        writer_.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fetchAndSchedule();
        });
    }

    // On the writer's background thread, with the starter's dependency values (the job
    // queue carries those of the committing thread).
    void fetchAndSchedule() {
        foundation::DependencyScope scope(dependencies_);
        std::lock_guard turn(turn_);
        auto delivery = fetchOnce();
        if (std::exchange(skipNext_, false)) return;
        if (isCancelled()) return;
        scheduler_->schedule([weak = weak_from_this(), delivery = std::move(delivery),
                              dependencies = dependencies_]() mutable {
            const auto self = weak.lock();
            if (!self || self->isCancelled()) return;
            foundation::DependencyScope scope(std::move(dependencies));
            delivery();
        });
    }

    // Fetches on a read connection, noting what the fetch read, and gives what delivers its
    // value or its error. Holds `turn_`.
    ObservationRun::Delivery fetchOnce() {
        {
            std::lock_guard lock(mutex_);
            fetchQueued_ = false;
            fetching_ = true;
        }
        DatabaseRegion read;
        ObservationRun::Delivery delivery;
        try {
            delivery = writer_.read([&](Database& db) {
                RegionAuthorizer::Recording recording(db.regionAuthorizer(), read);
                return fetch_(db);
            });
        } catch (...) {
            // Whatever the cause (a dropped table, a bad row), any commit may cure it.
            read = DatabaseRegion::fullDatabase();
            delivery = [onError = onError_, error = std::current_exception()] { onError(error); };
        }
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            region_ = std::move(read);
            fetching_ = false;
            // A commit heard while fetching may or may not be in the snapshot just read.
            again = writtenWhileFetching_.intersects(region_);
            writtenWhileFetching_ = DatabaseRegion();
        }
        if (again) queueFetch();
        return delivery;
    }

    DatabaseWriter& writer_;
    const std::shared_ptr<const ValueObservationScheduler> scheduler_;
    const ObservationRun::Fetch fetch_;
    const ObservationRun::ErrorHandler onError_;
    const foundation::DependencyValues dependencies_;

    std::mutex turn_;
    bool skipNext_ = false;  // under turn_

    std::mutex mutex_;
    DatabaseRegion region_;
    DatabaseRegion writtenWhileFetching_;
    // From registration on: until the first fetch has read, what it reads is unknown.
    bool fetching_ = true;
    bool fetchQueued_ = false;
    bool cancelled_ = false;
};

}  // namespace

ObservationCancellable ObservationRun::start(
    DatabaseWriter& writer, std::shared_ptr<const ValueObservationScheduler> scheduler, Fetch fetch,
    ErrorHandler onError, FirstValue first) {
    auto run =
        std::make_shared<Run>(writer, std::move(scheduler), std::move(fetch), std::move(onError));
    ObservationCancellable cancellable([weak = std::weak_ptr<Run>(run)] {
        if (auto run = weak.lock()) run->cancel();
    });
    run->begin(first);
    return cancellable;
}

}  // namespace db::detail
