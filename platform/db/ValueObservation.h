#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/AnyCancellable.h"

namespace db {

// Where the values of an observation go.
class ValueObservationScheduler {
public:
    virtual ~ValueObservationScheduler() = default;
    // True: the first value is fetched and delivered during `start`, on its caller's thread.
    // False: the first fetch goes to the writer's background thread like later ones.
    virtual bool immediateInitialValue() const = 0;
    // Delivers one value (or error) by running `action`, now or later, on a thread of the
    // scheduler's choice, in the order the calls come.
    virtual void schedule(std::function<void()> action) const = 0;
};

// Stops its observation when cancelled or destroyed. A delivery already under way on
// another thread may still finish; none starts afterwards.
using ObservationCancellable = foundation::AnyCancellable;

// What becomes of an observation's first value.
struct FirstValue {
    enum class Kind { deliver, skip, skipUnlessCommittedSince };
    Kind kind = Kind::deliver;
    std::uint64_t commitCount = 0;

    static FirstValue deliver() { return {}; }
    static FirstValue skip() { return {Kind::skip, 0}; }
    // Skipped only when the writer's commit count, as the observation starts, is still
    // `count`: the caller already holds a value read no earlier than that count was taken.
    static FirstValue skipUnlessCommittedSince(std::uint64_t count) {
        return {Kind::skipUnlessCommittedSince, count};
    }
};

namespace detail {

// What every value observation shares; see ValueObservation.
class ObservationRun {
public:
    using Delivery = std::function<void()>;
    // Fetches on the connection given and returns what delivers the value; throws the
    // fetch's error.
    using Fetch = std::function<Delivery(Database&)>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    static ObservationCancellable start(DatabaseWriter& writer,
                                        std::shared_ptr<const ValueObservationScheduler> scheduler,
                                        Fetch fetch, ErrorHandler onError, FirstValue first);
};

}  // namespace detail

// Keeps a value fetched from a database current: fetched once when the observation starts,
// then again after every commit of the writer that wrote a table the last fetch read.
//
// What a fetch read is noted by the connection's authorizer while its statements are
// prepared (tables, with their schema: "main"."t" and an attached "t" are different
// tables); a commit's written tables likewise (trigger programs included; a schema change
// counts as every table). Later fetches run on a read connection, queued on the writer's
// background thread, never inside the committing write's turn; a rollback fetches nothing.
// Fetches and deliveries of one observation take turns. A fetch that throws goes to
// `onError` and the observation carries on; until a fetch succeeds again, every commit
// fetches again. Equal values are delivered again.
//
// Only commits of this writer are seen: another connection, pool or process writing the
// same file changes nothing until this writer commits something the fetch read.
//
// The fetch and the deliveries run with the dependency values of the thread that calls
// `start`. `onChange` and `onError` may write to the database (not from inside an access of
// the same writer) and may cancel the observation.
template <class T>
class ValueObservation {
public:
    using Fetch = std::function<T(Database&)>;

    explicit ValueObservation(Fetch fetch) : fetch_(std::move(fetch)) {}

    // Starts observing `writer`, which must outlive the returned cancellable's use. With a
    // scheduler that asks for an immediate initial value, the first value (or error) is
    // fetched and handed to `onChange` (or `onError`) before this returns, unless `first`
    // skips it; a skipped first value is fetched all the same, to learn what it read.
    ObservationCancellable start(DatabaseWriter& writer,
                                 std::shared_ptr<const ValueObservationScheduler> scheduler,
                                 std::function<void(std::exception_ptr)> onError,
                                 std::function<void(T)> onChange,
                                 FirstValue first = FirstValue::deliver()) const {
        auto fetch = [fetch = fetch_, onChange = std::move(onChange)](Database& db) {
            return detail::ObservationRun::Delivery(
                [onChange, value = fetch(db)]() mutable { onChange(std::move(value)); });
        };
        return detail::ObservationRun::start(writer, std::move(scheduler), std::move(fetch),
                                             std::move(onError), first);
    }

private:
    Fetch fetch_;
};

}  // namespace db
