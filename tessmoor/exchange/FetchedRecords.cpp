#include "tessmoor/exchange/FetchedRecords.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <unordered_set>

#include "platform/cloudkit/CKError.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/ServerRecordUpsert.h"
#include "tessmoor/exchange/TableOrder.h"
#include "tessmoor/exchange/UnsyncedRecordIDs.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"

namespace tessmoor {
namespace {

// One fixed name: savepoints nest by name, and each record releases its own before the next.
constexpr const char* kSavepoint = "\"tessmoor_icloud_upsertFromServerRecord\"";

std::string savepointStatement(const char* verb) {
    return std::string(verb) + " " + kSavepoint;
}

// Forgets the kept life of `recordID` whose deletion a start leaves to the server's answer
// (keptLifeAskedAtStart), now that the server holds nothing under the ID: nothing is left to
// delete. Whether it was kept. Throws the database's errors.
bool forgetKeptLifeAskedOf(db::Database& db, const ck::RecordID& recordID) {
    if (!fetchOneValue<std::int64_t>(
            db, selectKeptLife(recordID).append(" AND " + keptLifeAskedAtStart())))
        return false;
    forgetKeptLives(db, std::span<const ck::RecordID>(&recordID, 1));
    return true;
}

}  // namespace

bool isGone(const ResultError& error) {
    const ck::CKError* ckError = error.asCKError();
    return ckError && (ckError->code() == ck::CKErrorCode::unknownItem ||
                       ckError->code() == ck::CKErrorCode::zoneNotFound);
}

std::vector<std::shared_ptr<ck::Record>> refetchRecords(
    SyncEngine& engine, const std::vector<std::shared_ptr<ck::Record>>& modifications,
    SyncEngineProtocol& syncEngine) {
    const std::shared_ptr<CloudDatabase> database = syncEngine.database();
    std::vector<ck::RecordID> unsynced =
        engine.userDatabase().write([](db::Database& db) { return loadUnsyncedRecordIDs(db); });
    std::erase_if(unsynced, [&](const ck::RecordID& recordID) {
        return !isRecordIDOfScope(recordID, database->databaseScope());
    });

    std::unordered_set<ck::RecordID> modified;
    for (const auto& record : modifications) modified.insert(record->recordID());
    std::vector<ck::RecordID> arrived;
    std::erase_if(unsynced, [&](const ck::RecordID& recordID) {
        if (!modified.contains(recordID)) return false;
        arrived.push_back(recordID);
        return true;
    });
    if (!arrived.empty()) {
        engine.userDatabase().write(
            [&arrived](db::Database& db) { deleteUnsyncedRecordIDs(db, arrived); });
    }

    sortRecordIDsByTableOrder(unsynced, engine.tablesByOrder());
    std::vector<std::shared_ptr<ck::Record>> refetched;
    for (std::size_t start = 0; start < unsynced.size(); start += kRefetchChunkSize) {
        const auto end = unsynced.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                unsynced.size(), start + kRefetchChunkSize));
        const std::vector<ck::RecordID> chunk(unsynced.begin() + static_cast<std::ptrdiff_t>(start),
                                              end);
        for (const auto& [recordID, result] : database->records(chunk, std::nullopt)) {
            if (const auto* record = std::get_if<std::shared_ptr<ck::Record>>(&result)) {
                refetched.push_back(*record);
            } else if (isGone(std::get<ResultError>(result))) {
                const bool lifeEnded = engine.userDatabase().write([&recordID](db::Database& db) {
                    deleteUnsyncedRecordID(db, recordID);
                    return forgetKeptLifeAskedOf(db, recordID);
                });
                // Sent still, the deletion would take whatever the server holds under the ID
                // by then.
                if (lifeEnded)
                    syncEngine.state()->remove(
                        std::vector{ck::PendingRecordZoneChange::deleteRecord(recordID)});
            }
        }
    }
    return refetched;
}

std::vector<ShareOrReference> upsertFetchedRecords(
    SyncEngine& engine, db::Database& db, const std::vector<std::shared_ptr<ck::Record>>& records) {
    std::vector<ShareOrReference> collected;
    StatementCache statements(db);
    for (const auto& record : records) {
        if (auto share = std::dynamic_pointer_cast<ck::Share>(record)) {
            collected.push_back(ShareOrReference::share(std::move(share)));
            continue;
        }
        // The merge changes the record it is given into the merged one: it merges a copy, so
        // that the records fetched stay what the server holds, and the same records handed
        // over again merge as they did, not as the row this merge left.
        upsertFromServerRecordReportingErrors(engine, record->copy(), false, statements);
        if (record->share()) collected.push_back(ShareOrReference::reference(*record->share()));
    }
    return collected;
}

bool upsertFromServerRecordReportingErrors(SyncEngine& engine,
                                           const std::shared_ptr<ck::Record>& record, bool force,
                                           db::Database& db, bool* repairs) {
    StatementCache statements(db);
    return upsertFromServerRecordReportingErrors(engine, record, force, statements, repairs);
}

bool upsertFromServerRecordReportingErrors(SyncEngine& engine,
                                           const std::shared_ptr<ck::Record>& record, bool force,
                                           StatementCache& statements, bool* repairs) {
    static const sql::QueryFragment savepoint(savepointStatement("SAVEPOINT"));
    static const sql::QueryFragment rollback(savepointStatement("ROLLBACK TO"));
    static const sql::QueryFragment release(savepointStatement("RELEASE"));
    statements.execute(savepoint);
    bool leftToSend = true;
    try {
        leftToSend = upsertFromServerRecord(engine, record, force, statements, repairs);
    } catch (...) {
        if (repairs) *repairs = false;
        // Reported first: should the rollback fail too, the transaction is gone and that
        // failure ends the caller's write, but this record's error is not lost.
        foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        statements.execute(rollback);
        statements.execute(release);
        return true;
    }
    statements.execute(release);
    return leftToSend;
}

}  // namespace tessmoor
