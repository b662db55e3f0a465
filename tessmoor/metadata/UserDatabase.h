#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/SynchronizingContext.h"

namespace tessmoor {

// The sync engine's handle on the user database. Every write the engine makes goes through
// `write`, whose body runs with the synchronizing-changes flag true, so the capture triggers
// leave the engine's own changes alone; statements that must be captured like local edits
// bind the flag back to false for themselves. `read` binds nothing.
//
// The flag is bound inside the closure that the writer runs, on the thread that runs the
// transaction, so it covers exactly the body's statements. The asynchronous forms run on the
// writer's thread and take the caller's synchronizing context (flag and active zone) along,
// as they take its dependencies.
//
// Just before a write's COMMIT, changes that the body's captured statements parked are taken
// for hand-over to the running engines after the COMMIT (see ChangeQueue); that never fails
// the write.
//
// Copies share the writer. Any thread; the writer's rules on nested access apply.
class UserDatabase {
public:
    template <class F>
    using Result = db::DatabaseWriter::Result<F>;

    explicit UserDatabase(std::shared_ptr<db::DatabaseWriter> database)
        : database_(std::move(database)) {}

    const std::shared_ptr<db::DatabaseWriter>& database() const { return database_; }

    // One write transaction; returns what `body` returns. An error of `body` or of the
    // writer is thrown unchanged, after the transaction has rolled back.
    template <class F>
    Result<F> write(F&& body) {
        return database_->write([&body](db::Database& db) { return runWrite(db, body); });
    }

    template <class F>
    std::future<Result<F>> writeAsync(F body) {
        return database_->writeAsync(
            [body = std::move(body),
             context = SynchronizingContext::current()](db::Database& db) mutable {
                return context.apply([&] { return runWrite(db, body); });
            });
    }

    // A read-only access; the body sees the flag and zone as the caller has them.
    template <class F>
    Result<F> read(F&& body) {
        return database_->read(std::forward<F>(body));
    }

    template <class F>
    std::future<Result<F>> readAsync(F body) {
        return database_->readAsync(
            [body = std::move(body), context = SynchronizingContext::current()](
                db::Database& db) mutable { return context.apply([&] { return body(db); }); });
    }

private:
    template <class F>
    static Result<F> runWrite(db::Database& db, F& body) {
        SynchronizingChangesBinding binding(true);
        if constexpr (std::is_void_v<Result<F>>) {
            body(db);
            ChangeQueue::takeParkedChangesBeforeCommit(db);
        } else {
            auto result = body(db);
            ChangeQueue::takeParkedChangesBeforeCommit(db);
            return result;
        }
    }

    std::shared_ptr<db::DatabaseWriter> database_;
};

}  // namespace tessmoor
