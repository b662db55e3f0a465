#include "tessmoor/metadata/ChangeQueue.h"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/db/DatabaseError.h"
#include "platform/db/Transaction.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"

namespace tessmoor {
namespace {

using Change = ck::PendingRecordZoneChange;

// The parked rows, by rowid: the table has no key of its own.
const std::string& selectParked() {
    static const std::string sql = "SELECT rowid, \"pendingRecordZoneChange\" FROM " +
                                   sql::quoteIdentifier(kPendingRecordZoneChangesTableName) +
                                   " ORDER BY rowid";
    return sql;
}
const std::string& deleteParked() {
    static const std::string sql = "DELETE FROM " +
                                   sql::quoteIdentifier(kPendingRecordZoneChangesTableName) +
                                   " WHERE rowid <= ?";
    return sql;
}
const std::string& insertParked() {
    static const std::string sql = "INSERT INTO " +
                                   sql::quoteIdentifier(kPendingRecordZoneChangesTableName) +
                                   " (\"pendingRecordZoneChange\") VALUES (?)";
    return sql;
}

// The queue on this thread whose current transaction parked changes, for the UserDatabase
// write that runs that transaction to find it before its COMMIT.
thread_local std::weak_ptr<ChangeQueue> queueThatParked;

bool isComplete(const RunningStates* states) {
    return states && states->privateState && states->sharedState;
}

// Runs the prepared parking INSERT for one change.
void insertParkedChange(db::Statement& insert, const Change& change) {
    insert.bind({db::DatabaseValue(Change::DataRepresentation{change}.archivedData())});
    insert.step();
}

void reportFailure() noexcept {
    foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
}

// Marks the queue's own transactions for the length of one hand-over.
class HandingOver {
public:
    explicit HandingOver(bool& flag) : flag_(flag) { flag_ = true; }
    ~HandingOver() { flag_ = false; }
    HandingOver(const HandingOver&) = delete;
    HandingOver& operator=(const HandingOver&) = delete;

private:
    bool& flag_;
};

// A record in one engine state, by address: the changes it points into outlive the sets.
struct StateRecordHash {
    std::size_t operator()(
        const std::pair<ck::SyncEngineStateProtocol*, const ck::RecordID*>& key) const noexcept {
        return std::hash<ck::RecordID>()(*key.second) ^ std::hash<const void*>()(key.first) * 31;
    }
};
struct StateRecordEqual {
    bool operator()(
        const std::pair<ck::SyncEngineStateProtocol*, const ck::RecordID*>& a,
        const std::pair<ck::SyncEngineStateProtocol*, const ck::RecordID*>& b) const noexcept {
        return a.first == b.first && *a.second == *b.second;
    }
};
using StateRecords =
    std::unordered_set<std::pair<ck::SyncEngineStateProtocol*, const ck::RecordID*>,
                       StateRecordHash, StateRecordEqual>;

}  // namespace

const std::shared_ptr<ck::SyncEngineStateProtocol>& engineForZone(const RunningStates& states,
                                                                  const ck::RecordZoneID& zoneID) {
    return zoneID.ownerName() == ck::kCurrentUserDefaultName ? states.privateState
                                                             : states.sharedState;
}

ParkedChanges readParkedChanges(db::Database& db) {
    ParkedChanges parked;
    auto statement = db.makeStatement(selectParked());
    while (statement.step()) {
        const auto rowID = std::get<std::int64_t>(statement.columnValue(0).storage());
        const auto value = statement.columnValue(1);
        const auto* bytes = std::get_if<db::DatabaseValue::Blob>(&value.storage());
        // The column is a STRICT BLOB NOT NULL; anything else is no parked change.
        if (!bytes) throw Change::DataRepresentation::DecodingError();
        parked.changes.push_back(Change::DataRepresentation::fromArchivedData(*bytes).queryOutput);
        parked.lastRowID = rowID;
    }
    return parked;
}

void deleteParkedChanges(db::Database& db, const ParkedChanges& parked) {
    // Rows are read and deleted in one transaction on the writer, so no row can come
    // between: the rows up to the last one read are exactly the rows read.
    if (!parked.lastRowID) return;
    db.execute(deleteParked(), {db::DatabaseValue(*parked.lastRowID)});
}

void insertParkedChanges(db::Database& db, const std::vector<Change>& changes) {
    auto statement = db.makeStatement(insertParked());
    for (const auto& change : changes) insertParkedChange(statement, change);
}

void addToStates(const RunningStates& states, const std::vector<Change>& changes) {
    std::vector<ck::SyncEngineStateProtocol*> stateOf;
    stateOf.reserve(changes.size());
    for (const auto& change : changes)
        stateOf.push_back(engineForZone(states, change.recordID().zoneID()).get());

    // A deletion that a later save of the same record in the same state withdraws: found
    // in one pass from the end, each record looked up once.
    std::vector<bool> withdrawnHere(changes.size());
    {
        StateRecords savedLater;
        for (std::size_t i = changes.size(); i-- > 0;) {
            const std::pair key{stateOf[i], &changes[i].recordID()};
            if (changes[i].kind() == Change::Kind::saveRecord)
                savedLater.insert(key);
            else
                withdrawnHere[i] = savedLater.count(key) != 0;
        }
    }

    struct Run {
        ck::SyncEngineStateProtocol* state;
        std::vector<Change> changes;
    };
    // Consecutive changes for the same state go in one call, and calls keep the parked
    // order, so deletions parked before saves reach their states first.
    std::vector<Run> runs;
    // Per state, the deletions its saves withdraw from what is already pending, each once,
    // in the order of the first save of each record.
    std::vector<Run> withdrawals;
    StateRecords withdrawing;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& change = changes[i];
        auto* state = stateOf[i];
        if (change.kind() == Change::Kind::saveRecord &&
            withdrawing.insert({state, &change.recordID()}).second) {
            auto withdrawn = std::find_if(withdrawals.begin(), withdrawals.end(),
                                          [&](const Run& run) { return run.state == state; });
            if (withdrawn == withdrawals.end()) {
                withdrawals.push_back({state, {}});
                withdrawn = std::prev(withdrawals.end());
            }
            withdrawn->changes.push_back(Change::deleteRecord(change.recordID()));
        }
        if (runs.empty() || runs.back().state != state) runs.push_back({state, {}});
        if (!withdrawnHere[i]) runs.back().changes.push_back(change);
    }
    for (const auto& withdrawal : withdrawals) withdrawal.state->remove(withdrawal.changes);
    for (const auto& run : runs) {
        if (!run.changes.empty()) run.state->add(run.changes);
    }
}

bool handOverParkedChanges(db::Database& db, ChangeQueueTarget& target) {
    bool handedOver = false;
    target.withRunningStates([&](const RunningStates* states) {
        if (!isComplete(states)) return;
        auto parked = readParkedChanges(db);
        deleteParkedChanges(db, parked);
        addToStates(*states, parked.changes);
        handedOver = true;
    });
    return handedOver;
}

std::vector<ck::RecordID> releaseDeferredDeletions(db::Database& db,
                                                   const std::optional<std::string>& recordName) {
    const std::string kept = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    const std::string metadata = sql::quoteIdentifier(kMetadataTableName);
    sql::QueryFragment condition(kept + "." + sql::quoteIdentifier(kDeletionDeferredColumn) +
                                 " AND NOT EXISTS (SELECT 1 FROM " + metadata + " WHERE " +
                                 metadata + ".\"recordName\" = " + kept +
                                 ".\"recordName\" AND NOT " + metadata + ".\"_isDeleted\")");
    if (recordName) condition.append(" AND " + kept + ".\"recordName\" = ").bind(*recordName);
    std::vector<ck::RecordID> released;
    // Kept as unsynced record IDs are: the same three names.
    for (const UnsyncedRecordID& life : fetchAllUnsyncedRecordIDs(
             db, sql::QueryFragment("SELECT \"recordName\", \"zoneName\", \"ownerName\" FROM " +
                                    kept + " WHERE ")
                     .append(condition))) {
        released.push_back(life.recordID());
    }
    if (!released.empty()) {
        executeStatement(
            db, sql::QueryFragment("UPDATE " + kept + " SET " +
                                   sql::quoteIdentifier(kDeletionDeferredColumn) + " = 0 WHERE ")
                    .append(condition));
    }
    return released;
}

bool handOverMovedRecordDeletions(db::Database& db, ChangeQueueTarget& target) {
    const std::string table = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    const std::string metadata = sql::quoteIdentifier(kMetadataTableName);
    const auto column = [](const std::string& owner, std::string_view name) {
        return owner + "." + sql::quoteIdentifier(name);
    };
    bool handedOver = false;
    target.withRunningStates([&](const RunningStates* states) {
        if (!isComplete(states)) return;
        std::string sameRecord;
        for (const char* name : {"recordName", "zoneName", "ownerName"}) {
            sameRecord += (sameRecord.empty() ? "" : " AND ") + column(metadata, name) + " = " +
                          column(table, name);
        }
        // A life whose deletion waits while its row lives in its zone again is kept as the
        // user's move left it (see the zone trigger).
        db.execute("DELETE FROM " + table + " WHERE NOT " + column(table, kDeletionDeferredColumn) +
                   " AND EXISTS (SELECT 1 FROM " + metadata + " WHERE " + sameRecord + " AND NOT " +
                   column(metadata, "_isDeleted") + ")");
        // A deferred deletion whose row went while no engine ran (or whose release was lost
        // with a stop) is due now; the others wait for their rows still.
        releaseDeferredDeletions(db, std::nullopt);
        // Kept as unsynced record IDs are: the same three names. The server deletes whatever
        // it holds under an ID, and a deletion may have reached it before the stop took its
        // answer: what it holds there now may be a life another device made since. A life
        // kept with its last known version, whose row is gone or lives in another zone, is
        // asked of the server first: the merge of the answer queues its deletion when the
        // server still holds that life, and forgets the life otherwise. The others are queued
        // as they are.
        const std::string select = "SELECT \"recordName\", \"zoneName\", \"ownerName\" FROM " +
                                   table + " WHERE NOT " +
                                   sql::quoteIdentifier(kDeletionDeferredColumn) + " AND ";
        const std::string asked = "(" + keptLifeAskedAtStart() + ")";
        for (const UnsyncedRecordID& kept :
             fetchAllUnsyncedRecordIDs(db, sql::QueryFragment(select + asked))) {
            executeStatement(db, UnsyncedRecordID::insert(kept.recordID()));
        }
        std::vector<Change> deletions;
        for (const UnsyncedRecordID& kept :
             fetchAllUnsyncedRecordIDs(db, sql::QueryFragment(select + "NOT " + asked))) {
            deletions.push_back(Change::deleteRecord(kept.recordID()));
        }
        addToStates(*states, deletions);
        handedOver = true;
    });
    return handedOver;
}

std::shared_ptr<ChangeQueue> ChangeQueue::make(db::Database& db,
                                               std::weak_ptr<ChangeQueueTarget> target) {
    std::shared_ptr<ChangeQueue> queue(new ChangeQueue(db, std::move(target)));
    db.addTransactionObserver(queue);
    return queue;
}

ChangeQueue::ChangeQueue(db::Database& db, std::weak_ptr<ChangeQueueTarget> target)
    : db_(db), target_(std::move(target)) {}

void ChangeQueue::park(const std::vector<Change>& changes) {
    if (!insertStatement_) insertStatement_.emplace(db_.makeStatement(insertParked()));
    // Marked first: a mark without rows (the statement failed after all) costs one empty
    // hand-over, while rows without a mark would wait for the next start.
    parkedInTransaction_ = true;
    queueThatParked = weak_from_this();
    for (const auto& change : changes) insertParkedChange(*insertStatement_, change);
}

void ChangeQueue::parkMove(const std::vector<Change>& changes) {
    // Each row of the subtree leaves its own zone, which is not always its root's (a child may
    // live in another zone than its parent here): a deletion stands for the lives of its record
    // that the move kept, wherever they are, but not one in the zone entered, which the move
    // takes back. The saves all go to that zone.
    const auto save = std::find_if(changes.begin(), changes.end(), [](const Change& change) {
        return change.kind() == Change::Kind::saveRecord;
    });
    std::vector<Change> parked;
    parked.reserve(changes.size());
    for (const auto& change : changes) {
        if (change.kind() != Change::Kind::deleteRecord) {
            parked.push_back(change);
            continue;
        }
        // The user moved the row: a life the engine left following another device's move is
        // this device's to delete now, as any it keeps. Not one in the zone entered: the
        // other device's move deletes that one still, and the row's save there makes its own
        // life once that deletion lands (the zone trigger keeps the mark until the save is
        // confirmed).
        sql::QueryFragment undefer(
            "UPDATE " + sql::quoteIdentifier(kMovedRecordDeletionsTableName) + " SET " +
            sql::quoteIdentifier(kDeletionDeferredColumn) + " = 0 WHERE " +
            sql::quoteIdentifier(kDeletionDeferredColumn) + " AND \"recordName\" = ");
        undefer.bind(change.recordID().recordName());
        if (save != changes.end()) {
            const ck::RecordZoneID& entered = save->recordID().zoneID();
            undefer.append(" AND (\"zoneName\", \"ownerName\") IS NOT (")
                .bind(entered.zoneName())
                .append(", ")
                .bind(entered.ownerName())
                .append(")");
        }
        executeStatement(db_, undefer);
        for (const UnsyncedRecordID& kept :
             fetchAllUnsyncedRecordIDs(db_, selectKeptLives(change.recordID().recordName()))) {
            auto recordID = kept.recordID();
            if (save != changes.end() && recordID.zoneID() == save->recordID().zoneID()) continue;
            parked.push_back(Change::deleteRecord(std::move(recordID)));
        }
    }
    park(parked);
}

void ChangeQueue::parkDeletion(const std::string& recordName, std::vector<Change> changes) {
    for (auto& recordID : releaseDeferredDeletions(db_, recordName))
        changes.push_back(Change::deleteRecord(std::move(recordID)));
    park(changes);
}

void ChangeQueue::takeParkedChangesBeforeCommit(db::Database& db) noexcept {
    const auto queue = queueThatParked.lock();
    if (!queue || &queue->db_ != &db || !queue->parkedInTransaction_) return;
    queue->takeBeforeCommit();
}

void ChangeQueue::takeBeforeCommit() noexcept {
    const auto target = target_.lock();
    if (!target) return;
    try {
        bool running = false;
        target->withRunningStates(
            [&](const RunningStates* states) { running = isComplete(states); });
        // Stopped engines leave the rows to the hand-over after the COMMIT, which looks again.
        if (!running) return;
        auto parked = readParkedChanges(db_);
        deleteParkedChanges(db_, parked);
        if (!takenBeforeCommit_) takenBeforeCommit_.emplace();
        takenBeforeCommit_->insert(takenBeforeCommit_->end(), parked.changes.begin(),
                                   parked.changes.end());
        parkedInTransaction_ = false;
    } catch (...) {
        // The rows stay; what failed here would fail after the COMMIT too.
        parkedInTransaction_ = false;
        reportFailure();
    }
}

void ChangeQueue::databaseWillCommit(db::Database&) noexcept {
    if (handingOver_ || !parkedInTransaction_) return;
    takeBeforeCommit();
}

void ChangeQueue::databaseDidCommit(db::Database&) {
    if (handingOver_) return;
    auto taken = std::exchange(takenBeforeCommit_, std::nullopt);
    const bool parked = parkedInTransaction_;
    endTransaction();
    if (taken) deliverTaken(std::move(*taken));
    if (parked) handOverAfterCommit();
}

void ChangeQueue::databaseDidRollback(db::Database&) {
    if (handingOver_) return;
    // The rollback took back every row parked and every row taken.
    takenBeforeCommit_.reset();
    endTransaction();
}

void ChangeQueue::endTransaction() noexcept {
    insertStatement_.reset();
    parkedInTransaction_ = false;
    if (queueThatParked.lock().get() == this) queueThatParked.reset();
}

void ChangeQueue::deliverTaken(std::vector<Change> changes) noexcept {
    if (changes.empty()) return;
    bool delivered = false;
    if (const auto target = target_.lock()) {
        target->withRunningStates([&](const RunningStates* states) {
            if (!isComplete(states)) return;
            addToStates(*states, changes);
            delivered = true;
        });
    }
    if (delivered) return;
    // The engines stopped (or went) between the take and the COMMIT: park the changes again,
    // in their order, for the next start.
    HandingOver guard(handingOver_);
    try {
        db::performTransaction(db_, db::TransactionKind::immediate,
                               [&](db::Database& db) { insertParkedChanges(db, changes); });
    } catch (...) {
        reportFailure();
    }
}

void ChangeQueue::handOverAfterCommit() noexcept {
    const auto target = target_.lock();
    if (!target) return;
    HandingOver guard(handingOver_);
    try {
        target->withRunningStates([&](const RunningStates* states) {
            if (!isComplete(states)) return;
            ParkedChanges parked;
            db::performTransaction(db_, db::TransactionKind::immediate, [&](db::Database& db) {
                parked = readParkedChanges(db);
                deleteParkedChanges(db, parked);
            });
            addToStates(*states, parked.changes);
        });
    } catch (...) {
        reportFailure();
    }
}

}  // namespace tessmoor
