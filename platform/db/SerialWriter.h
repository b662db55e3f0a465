#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/db/Database.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/db/FifoLock.h"
#include "platform/db/ObservationHub.h"

namespace db {

// The part that DatabaseQueue and DatabasePool share: one writer connection that
// threads take turns on, in the order they arrive. Subclasses add the reads and the
// asynchronous jobs; their members go before this connection when they are destroyed.
//
// Each access runs its body on the caller's thread while holding the turn. Asking for a
// turn while this thread already holds it would wait forever, so it throws a
// DatabaseError (SQLITE_MISUSE) instead, and the outer access carries on.
class SerialWriter : public DatabaseWriter {
public:
    const std::string& path() const final { return database_->path(); }
    const Configuration& configuration() const final { return database_->configuration(); }
    void erase() final;
    void addTransactionObserver(std::weak_ptr<TransactionObserver> observer) final;
    ObservationHub& observationHub() final { return *observationHub_; }
    bool isInsideAccess() const override { return holder_.load() == std::this_thread::get_id(); }

protected:
    explicit SerialWriter(std::unique_ptr<Database> database);

    // `body` with the writer connection, in its turn, without a transaction.
    void access(const Body& body);

    // Inside BEGIN IMMEDIATE ... COMMIT; rolled back when `body` throws.
    void performWrite(const Body& body) final;
    // A transaction that `body` leaves open is rolled back rather than handed to the
    // next turn; when `body` returned normally that is a misuse and throws.
    void performWriteWithoutTransaction(const Body& body) final;

private:
    std::unique_ptr<Database> database_;
    // Registered on the writer connection from the start, so the commit count is whole.
    std::shared_ptr<ObservationHub> observationHub_ = std::make_shared<ObservationHub>();
    FifoLock turn_;
    std::atomic<std::thread::id> holder_{};
};

}  // namespace db
