#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/db/DatabaseRegion.h"
#include "platform/db/TransactionObserver.h"

namespace db {

// The value observations of one writer, and the count of its commits.
//
// It hears every transaction of the writer connection: a commit counts and is offered to
// each observation with the tables it wrote; a rollback is ignored. The calls come inside
// the writer's turn, so an observation must only note the change and hand any work to
// another thread. Any thread may add, remove and read the count.
class ObservationHub final : public TransactionObserver {
public:
    class Observation {
    public:
        virtual ~Observation() = default;
        // A commit wrote `written`. Called under the hub's lock, inside the writer's turn.
        virtual void databaseDidCommit(const DatabaseRegion& written) = 0;
    };

    // Registers `observation` and gives the commit count at that moment: every later
    // commit is offered to it.
    std::uint64_t add(std::shared_ptr<Observation> observation);
    void remove(const Observation* observation);
    // How many transactions of the writer have committed so far.
    std::uint64_t commitCount() const;

    void databaseDidCommit(Database& database) override;
    void databaseDidRollback(Database&) override {}
    // The writer emptied the database: a commit that wrote every table. Inside the turn.
    void databaseWasErased();

private:
    void didCommit(const DatabaseRegion& written);

    mutable std::mutex mutex_;
    std::uint64_t commitCount_ = 0;
    std::vector<std::shared_ptr<Observation>> observations_;
};

}  // namespace db
