#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/db/Database.h"
#include "platform/db/Statement.h"
#include "platform/db/TransactionObserver.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"

// How a captured change reaches a sync engine.
//
// The capture triggers report each local change through an SQL function while the statement
// that made it is still running, and that statement, or its whole transaction, may yet fail
// or be rolled back. So a change is never handed to an engine from inside the statement.
// Instead the function parks it: a nested INSERT into the metadatabase's pending table, on
// the same connection and inside the firing statement, so SQLite undoes the row together
// with the statement or the transaction that made it. Only committed rows are handed over:
//
// - After any COMMIT on the writer connection in which something was parked, the queue
//   (a transaction observer of that connection) runs one transaction of its own that reads
//   the parked rows in rowid order and deletes exactly those rows, and once that has
//   committed adds the changes to the running engines' states, the engine's lock held
//   throughout so that the engines cannot stop in between. With the engines stopped, or
//   on any failure, the rows stay for the next hand-over.
// - Inside any write that db::performTransaction commits (a UserDatabase write, or an
//   application write on the writer) the same rows are read and deleted just before COMMIT
//   (takeParkedChangesBeforeCommit, databaseWillCommit), saving the second transaction; the
//   changes go to the states once the COMMIT has succeeded. A failed COMMIT brings the rows
//   back; engines stopped in between get them parked again. A transaction begun with raw
//   SQL, or one whose take failed, has its rows handed over after the COMMIT as above.
//
// Handing over keeps the parked order, routes each change by the owner of its record's zone
// (ck::kCurrentUserDefaultName: private, anyone else: shared), and lets a save of a record
// withdraw a pending deletion of the same record ID, both from the state and from earlier in
// the same hand-over, so that a record deleted and written again is saved, not deleted.
// Deletions never withdraw saves.
namespace tessmoor {

// The message of background failures of the sync library.
inline constexpr std::string_view kCloudKitFailureMessage = "Tessmoor CloudKit Failure";

// The parked rows as read in one transaction.
struct ParkedChanges {
    std::vector<ck::PendingRecordZoneChange> changes;  // in rowid order
    std::optional<std::int64_t> lastRowID;             // none when the table was empty
};

// Every parked change in rowid order. Throws when a row does not read or decode; nothing is
// changed then.
ParkedChanges readParkedChanges(db::Database& db);

// Deletes the rows that `parked` was read from, inside the transaction that read them.
void deleteParkedChanges(db::Database& db, const ParkedChanges& parked);

// Inserts `changes` as parked rows, in order.
void insertParkedChanges(db::Database& db, const std::vector<ck::PendingRecordZoneChange>& changes);

// Adds `changes` to `states` as the header describes. Never fails.
void addToStates(const RunningStates& states,
                 const std::vector<ck::PendingRecordZoneChange>& changes);

// Hands every parked change to `target`'s running engines inside the caller's write on `db`
// (the writer connection, which the caller holds): reads the rows, deletes them and adds
// them to the states, with the engine's lock held. Returns false, changing nothing, when
// the engines are stopped. A row that does not decode stops it before anything is removed
// or added, and its error is thrown. The states hold the changes from then on, even if the
// caller's transaction rolls back afterwards: call it as the last step of the write.
bool handOverParkedChanges(db::Database& db, ChangeQueueTarget& target);

// Hands the kept deletions of records moved to another zone (kMovedRecordDeletionsTableName)
// to `target`'s running engines inside the caller's write on `db`, at a start: what an engine
// held of them in memory is gone. A kept record ID that a live metadata row names again, in
// the same zone, lives there now: it is let go instead, unless its deletion waits (the user
// moved the row back over a life another device's move deletes). The rest stay kept until
// their deletion is settled. A life whose deletion waits for its row (kDeletionDeferredColumn) is
// handed over only once no live metadata row of its record is left (releaseDeferredDeletions).
// Returns false, changing nothing, when the engines are stopped. Throws the database's errors.
bool handOverMovedRecordDeletions(db::Database& db, ChangeQueueTarget& target);

// Clears the mark of the kept lives whose deletion waits for their row
// (kDeletionDeferredColumn) once no live metadata row of their record is left, of
// `recordName` alone when given, and returns their IDs: their deletions are due, and the
// caller queues them. One SELECT, and one UPDATE when any is found. Throws the database's
// errors.
std::vector<ck::RecordID> releaseDeferredDeletions(db::Database& db,
                                                   const std::optional<std::string>& recordName);

// The change queue of one writer connection. Made by registerCloudKitFunctions and kept
// alive by the SQL functions it registers, so it lives exactly as long as their registration.
// Its members run on the thread that holds the connection.
class ChangeQueue final : public db::TransactionObserver,
                          public std::enable_shared_from_this<ChangeQueue> {
public:
    // A queue for `db`, observing its transactions.
    static std::shared_ptr<ChangeQueue> make(db::Database& db,
                                             std::weak_ptr<ChangeQueueTarget> target);

    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    // The target, or null once it is gone.
    std::shared_ptr<ChangeQueueTarget> target() const { return target_.lock(); }

    // Parks `changes` with the INSERT prepared for the current transaction. Called from an
    // SQL function while the firing statement runs; throws the database error, which fails
    // that statement.
    void park(const std::vector<ck::PendingRecordZoneChange>& changes);

    // Parks the changes of a move to another zone as `park` does, but for its deletions only
    // those of lives kept in kMovedRecordDeletionsTableName, in whatever zone the row left,
    // outside the zone entered: a life that never reached the server has nothing there to
    // delete, and another device may have made one since. The user's move makes the lives
    // whose deletion waited for the row (kDeletionDeferredColumn) its own: their marks are
    // cleared. One UPDATE and one SELECT per deletion. Throws the database error, which fails
    // the firing statement.
    void parkMove(const std::vector<ck::PendingRecordZoneChange>& changes);

    // Parks the changes of the deletion of the row of `recordName` as `park` does, with the
    // deletions of the lives of its record whose deletion waited for the row
    // (releaseDeferredDeletions). Throws the database error, which fails the firing statement.
    void parkDeletion(const std::string& recordName,
                      std::vector<ck::PendingRecordZoneChange> changes);

    // Reads and deletes what the current transaction on `db` parked, when the engines run,
    // for hand-over after the COMMIT. Called by a UserDatabase write on the writer connection
    // just before its COMMIT; does nothing when no queue of `db` parked anything. A failure
    // is reported and leaves the rows where they are: it never fails the write.
    static void takeParkedChangesBeforeCommit(db::Database& db) noexcept;

    // Takes what the transaction parked, as takeParkedChangesBeforeCommit does, for every
    // write that performTransaction commits.
    void databaseWillCommit(db::Database& database) noexcept override;
    void databaseDidCommit(db::Database& database) override;
    void databaseDidRollback(db::Database& database) override;

private:
    ChangeQueue(db::Database& db, std::weak_ptr<ChangeQueueTarget> target);

    void takeBeforeCommit() noexcept;
    void deliverTaken(std::vector<ck::PendingRecordZoneChange> changes) noexcept;
    void handOverAfterCommit() noexcept;
    void endTransaction() noexcept;

    db::Database& db_;
    std::weak_ptr<ChangeQueueTarget> target_;
    // Prepared on the first park of a transaction and finalized when it ends, so that no
    // statement outlives a transaction and the connection can always close.
    std::optional<db::Statement> insertStatement_;
    bool parkedInTransaction_ = false;
    std::optional<std::vector<ck::PendingRecordZoneChange>> takenBeforeCommit_;
    // Set while the queue runs transactions of its own, whose ends it must not react to.
    bool handingOver_ = false;
};

}  // namespace tessmoor
