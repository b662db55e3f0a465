#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/SyncEngineStateProtocol.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/exchange/SentRecordZoneChanges.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"

// A user database whose tables cover every ON DELETE action a refused save can meet, over the
// scripted cloud of the fetch tests, and an engine state that logs what it is handed.
namespace senttest {

using fetchedtest::column;

// The engine's default zone, where the application's rows land.
inline const ck::RecordZoneID kZone{std::string(tessmoor::kDefaultZoneName)};

template <int N>
struct Type {};

// "items" and "notes" each hold one foreign key to "lists" (SET NULL and SET DEFAULT);
// "tags" holds two.
inline const char* const kSchema = R"(
    CREATE TABLE "lists" ("id" TEXT PRIMARY KEY NOT NULL, "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "items" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT REFERENCES "lists"("id") ON DELETE SET NULL,
        "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "notes" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT DEFAULT 'l0' REFERENCES "lists"("id") ON DELETE SET DEFAULT);
    CREATE TABLE "tags" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT NOT NULL REFERENCES "lists"("id") ON DELETE CASCADE,
        "itemID" TEXT REFERENCES "items"("id") ON DELETE CASCADE);)";

inline sql::TableDescription describe(std::string name, std::vector<std::string> nullable,
                                      std::vector<std::string> notNull = {}) {
    sql::TableDescription description{.name = std::move(name), .primaryKey = "id"};
    description.columns.push_back(column("id", sql::ColumnKind::text, false));
    for (auto& name : notNull) {
        description.columns.push_back(column(std::move(name), sql::ColumnKind::text, false));
    }
    for (auto& name : nullable) {
        description.columns.push_back(column(std::move(name), sql::ColumnKind::text, true));
    }
    return description;
}

inline tessmoor::SynchronizableTable listsTable() {
    return {typeid(Type<1>), describe("lists", {}, {"title"})};
}
inline tessmoor::SynchronizableTable itemsTable() {
    return {typeid(Type<2>), describe("items", {"listID"}, {"title"})};
}
inline tessmoor::SynchronizableTable notesTable() {
    return {typeid(Type<3>), describe("notes", {"listID"})};
}
inline tessmoor::SynchronizableTable tagsTable() {
    return {typeid(Type<4>), describe("tags", {"itemID"}, {"listID"})};
}

inline ck::RecordID idOf(const std::string& key, const std::string& table,
                         const ck::RecordZoneID& zone = kZone) {
    return ck::RecordID(key + ":" + table, zone);
}

inline std::string describe(const std::vector<ck::PendingRecordZoneChange>& changes) {
    std::string text;
    for (const auto& change : changes) text += (text.empty() ? "" : ", ") + change.description();
    return text;
}
inline std::string describe(const std::vector<ck::PendingDatabaseChange>& changes) {
    std::string text;
    for (const auto& change : changes) text += (text.empty() ? "" : ", ") + change.description();
    return text;
}
inline std::string saveOf(const ck::RecordID& recordID) {
    return ck::PendingRecordZoneChange::saveRecord(recordID).description();
}
inline std::string deletionOf(const ck::RecordID& recordID) {
    return ck::PendingRecordZoneChange::deleteRecord(recordID).description();
}

// Logs every call, in order: "zones+ <changes>", "records+ <changes>", "records- <changes>",
// each with the number of requests `database` had answered by then.
class LoggingState final : public ck::SyncEngineStateProtocol {
public:
    explicit LoggingState(std::shared_ptr<fetchedtest::ScriptedDatabase> database)
        : database_(std::move(database)) {}

    std::vector<ck::PendingRecordZoneChange> pendingRecordZoneChanges() const override {
        return {};
    }
    std::vector<ck::PendingDatabaseChange> pendingDatabaseChanges() const override { return {}; }
    void add(const std::vector<ck::PendingRecordZoneChange>& changes) override {
        note("records+ " + describe(changes));
    }
    void remove(const std::vector<ck::PendingRecordZoneChange>& changes) override {
        note("records- " + describe(changes));
    }
    void add(const std::vector<ck::PendingDatabaseChange>& changes) override {
        note("zones+ " + describe(changes));
    }
    void remove(const std::vector<ck::PendingDatabaseChange>& changes) override {
        note("zones- " + describe(changes));
    }

    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // The number of requests the database had answered at each entry of the log.
    std::vector<std::size_t> requestsSeen() const {
        std::lock_guard lock(mutex_);
        return requestsSeen_;
    }

private:
    void note(std::string entry) {
        const auto requests = database_->requests().size();
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
        requestsSeen_.push_back(requests);
    }

    std::shared_ptr<fetchedtest::ScriptedDatabase> database_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::size_t> requestsSeen_;
};

inline std::vector<ck::RecordID> since(const std::vector<std::vector<ck::RecordID>>& requests,
                                       std::size_t first) {
    std::vector<ck::RecordID> ids;
    for (std::size_t i = first; i < requests.size(); ++i) {
        ids.insert(ids.end(), requests[i].begin(), requests[i].end());
    }
    return ids;
}

class SentTest : public fetchedtest::FetchedTest {
protected:
    SentTest() : FetchedTest(kSchema, {listsTable(), itemsTable(), notesTable(), tagsTable()}) {}

    // Starts every case afresh: no rows, no metadata, nothing parked or unsynced, no deletion
    // remembered, a new delivering engine; the cloud's requests are counted from here
    // (requestsSince).
    void clearAll() {
        write([](db::Database& db) {
            db.execute(R"(DELETE FROM "tags"; DELETE FROM "notes"; DELETE FROM "items";
                          DELETE FROM "lists"; DELETE FROM "tessmoor_icloud_metadata";
                          DELETE FROM "tessmoor_icloud_unsyncedRecordIDs";
                          DELETE FROM "tessmoor_icloud_recordTypes")");
        });
        engine->deletedRecords().clear();
        takeParked();
        loggingState = std::make_shared<LoggingState>(container->privateDatabase);
        sending = std::make_shared<fetchedtest::DeliveringEngine>(container->privateDatabase,
                                                                  loggingState);
        privateRequestsBefore = container->privateDatabase->requests().size();
        sharedRequestsBefore = container->sharedDatabase->requests().size();
        issuesBefore = issues.count();
    }

    // The IDs asked of each database since clearAll, request after request.
    std::vector<ck::RecordID> privateRequests() const {
        return since(container->privateDatabase->requests(), privateRequestsBefore);
    }
    std::vector<ck::RecordID> sharedRequests() const {
        return since(container->sharedDatabase->requests(), sharedRequestsBefore);
    }
    // The messages reported since clearAll.
    std::vector<std::string> newIssues() const {
        const auto all = issues.messages();
        return {all.begin() + static_cast<std::ptrdiff_t>(issuesBefore), all.end()};
    }

    // SQL as the application runs it: captured, the rows' metadata made in `kZone`.
    void appWrite(const std::string& sql) {
        database->write([&](db::Database& db) { db.execute(sql); });
    }

    // The changes the capture parked since the last call, and takes them away.
    std::vector<std::string> takeParked() {
        return database->write([](db::Database& db) {
            const auto parked = tessmoor::readParkedChanges(db);
            tessmoor::deleteParkedChanges(db, parked);
            std::vector<std::string> out;
            for (const auto& change : parked.changes) out.push_back(change.description());
            return out;
        });
    }

    // A server copy of the row `key` of `table` with `fields` and its key, tagged `tag`.
    std::shared_ptr<ck::Record> serverCopy(const std::string& table, const std::string& key,
                                           const std::string& tag,
                                           const std::vector<fetchedtest::Field>& fields = {},
                                           std::int64_t recordTime = 1) {
        auto all = fields;
        all.push_back({"id", ck::RecordValue(key), recordTime});
        auto record = fetchedtest::serverRecord(table, key, all, recordTime, kZone);
        record->setRecordChangeTag(tag);
        record->setModificationDate(foundation::Date(1000));
        return record;
    }

    void keepServerCopy(const std::shared_ptr<ck::Record>& record) {
        write([&](db::Database& db) { tessmoor::adoptNewerServerRecordWrite(db, *record); });
    }

    void storeRecordType(const std::string& table, const std::string& column,
                         std::optional<std::string> defaultValue) {
        tessmoor::RecordType type{.tableName = table, .schema = "", .tableInfo = {}};
        type.tableInfo.insert(tessmoor::TableInfo{
            .defaultValue = std::move(defaultValue), .name = column, .type = "TEXT"});
        write([&](db::Database& db) {
            tessmoor::seedRecords(db, tessmoor::RecordType::Draft::of(type));
        });
    }

    // Hands a sent batch's outcome to the handler, as the private engine reports it.
    void handle(const std::vector<ck::SyncEngineEvent::FailedRecordSave>& saves,
                const foundation::OrderedMap<ck::RecordID, ck::CKError>& deletes = {},
                const std::vector<std::shared_ptr<ck::Record>>& saved = {}) {
        tessmoor::handleSentRecordZoneChanges(*engine, saved, saves, {}, deletes, *sending);
    }

    LoggingState& state() { return *loggingState; }

    std::size_t privateRequestsBefore = 0;
    std::size_t sharedRequestsBefore = 0;
    std::size_t issuesBefore = 0;

    // The private engine that delivered the event: the scripted private database, a logging
    // state.
    std::shared_ptr<LoggingState> loggingState =
        std::make_shared<LoggingState>(container->privateDatabase);
    std::shared_ptr<fetchedtest::DeliveringEngine> sending =
        std::make_shared<fetchedtest::DeliveringEngine>(container->privateDatabase, loggingState);
};

}  // namespace senttest
