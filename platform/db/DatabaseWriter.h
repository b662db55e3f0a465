#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/db/Configuration.h"
#include "platform/db/Database.h"
#include "platform/db/TransactionObserver.h"

namespace db {

class ObservationHub;

// What a read or write may return: a value that holds nothing of the access, neither a
// reference into it nor a statement of its connection (see BoundToAccess).
template <class R>
concept ReturnableFromAccess = !std::is_reference_v<R> && !BoundToAccess<R>;

// The common interface of DatabaseQueue and DatabasePool: where every read and write of
// a database goes.
//
// Writes take turns on one connection, in the order they arrive, on the caller's
// thread. A closure `fn` receives the connection as `Database&` and may return a value,
// which the call returns; whatever it throws is rethrown. The connection is lent for the
// call only. Starting a write (or any access of the same connection) from inside a
// write on the same thread throws a DatabaseError (SQLITE_MISUSE) rather than waiting
// for itself; the outer write is unaffected unless it lets that error escape.
//
// All members may be called from any thread. Hold writers by std::shared_ptr; a writer
// must not be destroyed while a synchronous call on it is running on another thread.
class DatabaseWriter {
public:
    using Body = std::function<void(Database&)>;
    template <class F>
    using Result = std::invoke_result_t<F&, Database&>;

    virtual ~DatabaseWriter() = default;

    // Runs `fn` inside BEGIN IMMEDIATE ... COMMIT. When `fn` throws, or COMMIT fails, the
    // transaction is rolled back and the error rethrown.
    template <class F>
    requires ReturnableFromAccess<Result<F>> Result<F> write(F&& fn) {
        return invokeCapturing(fn, [this](const Body& body) { performWrite(body); });
    }

    // Runs `fn` on the writer connection outside any transaction: each statement
    // commits on its own, or `fn` begins and ends transactions itself (it may not leave
    // one open). For what cannot run in a transaction (VACUUM, some PRAGMAs).
    template <class F>
    requires ReturnableFromAccess<Result<F>> Result<F> writeWithoutTransaction(F&& fn) {
        return invokeCapturing(fn,
                               [this](const Body& body) { performWriteWithoutTransaction(body); });
    }

    // Runs `fn` in a deferred transaction that sees one stable snapshot, on a connection
    // where every write fails (SQLite's read-only error).
    template <class F>
    requires ReturnableFromAccess<Result<F>> Result<F> read(F&& fn) {
        return invokeCapturing(fn, [this](const Body& body) { performRead(body); });
    }

    // `write` and `read` on the writer's background thread. Asynchronous reads and
    // writes of one writer run one after the other in the order they were submitted, so
    // a readAsync sees every writeAsync submitted before it. `fn` runs with the
    // dependency values of the submitting thread; the future carries its result or
    // error. Destroying the writer first completes every submitted job. Waiting on the
    // future from inside an access or an asynchronous job of the same writer deadlocks.
    template <class F>
    std::future<Result<F>> writeAsync(F fn) {
        return submit([this, fn = std::move(fn)]() mutable { return write(fn); });
    }
    template <class F>
    std::future<Result<F>> readAsync(F fn) {
        return submit([this, fn = std::move(fn)]() mutable { return read(fn); });
    }

    // The path given when opening: a file path or "file:" URI, empty for a private
    // in-memory database.
    virtual const std::string& path() const = 0;
    virtual const Configuration& configuration() const = 0;

    // Empties the database: every table, index, trigger and view of the main schema goes
    // and the file shrinks; the file itself and its journal mode (WAL) stay. Runs on the
    // writer connection in its turn, outside any transaction.
    virtual void erase() = 0;

    // Observes the transactions of the writer connection (see TransactionObserver). Held
    // weakly. Read-only connections have no observers.
    virtual void addTransactionObserver(std::weak_ptr<TransactionObserver> observer) = 0;

    // The value observations of this writer and its commit count (see ValueObservation).
    virtual ObservationHub& observationHub() = 0;

    // Runs `job` on the writer's background thread, behind every asynchronous read, write
    // and job submitted before it; the job makes its own accesses. `job` runs with the
    // dependency values of the submitting thread and should not throw (an error is reported
    // as an issue).
    void post(std::function<void()> job) { enqueue(std::move(job)); }

    // True on the writer's background thread, inside one of its jobs: there, waiting for a
    // job submitted later (an asynchronous read, write or post) never ends.
    virtual bool isOnBackgroundThread() const = 0;

    // True on a thread inside a read or write of this writer (it holds the writer's turn or
    // one of its read connections): there, waiting for a job submitted later may never end
    // either, since the job's access may need what this thread holds, or wait behind a job
    // that does.
    virtual bool isInsideAccess() const = 0;

protected:
    virtual void performWrite(const Body& body) = 0;
    virtual void performWriteWithoutTransaction(const Body& body) = 0;
    virtual void performRead(const Body& body) = 0;
    // Queues `job` behind the jobs submitted before it.
    virtual void enqueue(std::function<void()> job) = 0;

private:
    template <class F, class Perform>
    static Result<F> invokeCapturing(F& fn, Perform&& perform) {
        using R = Result<F>;
        static_assert(ReturnableFromAccess<R>,
                      "return a value that holds nothing of the access: no reference into it, "
                      "no statement of its connection");
        if constexpr (std::is_void_v<R>) {
            perform(Body([&fn](Database& db) { fn(db); }));
        } else {
            std::optional<R> result;
            perform(Body([&](Database& db) { result.emplace(fn(db)); }));
            return std::move(*result);
        }
    }

    template <class Call>
    auto submit(Call call) -> std::future<std::invoke_result_t<Call&>> {
        using R = std::invoke_result_t<Call&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(call));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }
};

}  // namespace db
