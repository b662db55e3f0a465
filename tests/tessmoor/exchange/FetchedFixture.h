/*
 * Test support for handling the results of a fetch: a SQLite user database with three synchronized
 * tables, a sync engine over it with its hooks installed, and a scripted cloud that a test fills
 * by hand. Tests build server records with serverRecord and setParent, then put them into a
 * ScriptedDatabase or mark requests or IDs as failing. The ScriptedDatabase answers only from what
 * was stored and logs each request. FetchedTest wires these together through a dependency scope
 * that supplies the issue sink and the in-memory data manager. Its helpers read back rows and
 * metadata on the writer connection.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/TransactionObserver.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tests/tessmoor/exchange/AgentTablesSchema.h"

// A user database with three synchronized tables and a cloud whose answers a test writes
// itself: the situations of a fetch, built directly.
namespace fetchedtest {

using Bytes = std::vector<std::uint8_t>;

// Empty tag types; each N gives a distinct typeid, which the fixture pairs with one synchronized
// table (1 macSessions, 2 parents, 3 children).
template <int N>
struct RecordType {};

// The default zone of serverRecord and setParent. kOtherOwnersZone also passes a second
// constructor argument, so its IDs never equal those in kZone.
inline const ck::RecordZoneID kZone("zoneA");
inline const ck::RecordZoneID kOtherOwnersZone("zoneS", "other");

// "parents" are referred to by "children"; "macSessions" stands alone, as the agent has it.
// A trigger on "parents" logs each insert with the zone the SQL functions report, and each
// update, so a test sees what the row statement did.
inline const std::string kSchema = std::string(exchangetest::kMacSessionsSchema) + R"(
    CREATE TABLE "parents" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "title" TEXT,
        "count" INTEGER,
        "seenAt" TEXT,
        "token" TEXT,
        "rating" REAL CHECK ("rating" IS NULL OR "rating" >= 0));
    CREATE TABLE "children" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "parentID" TEXT NOT NULL REFERENCES "parents"("id") ON DELETE CASCADE,
        "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "rowLog" ("entry" TEXT, "zoneName" TEXT, "ownerName" TEXT);
    CREATE TRIGGER "parents_inserted" AFTER INSERT ON "parents" BEGIN
        INSERT INTO "rowLog" VALUES ('insert ' || NEW."id", tessmoor_icloud_currentZoneName(),
                                     tessmoor_icloud_currentOwnerName());
    END;
    CREATE TRIGGER "parents_updated" AFTER UPDATE ON "parents" BEGIN
        INSERT INTO "rowLog" VALUES ('update ' || NEW."id", NULL, NULL);
    END;)";

// Designated initializers leave every ColumnDescription field not named here at its default.
inline sql::ColumnDescription column(std::string name, sql::ColumnKind kind, bool nullable) {
    return {.name = std::move(name), .kind = kind, .nullable = nullable};
}

// Every column is non-nullable and the key is "id"; the kinds given here are what the engine is
// told, independent of the SQL declarations.
inline sql::TableDescription macSessionsTable() {
    using K = sql::ColumnKind;
    return {.name = "macSessions",
            .columns = {column("id", K::text, false), column("deviceName", K::text, false),
                        column("localUser", K::text, false), column("state", K::text, false),
                        column("updatedAt", K::date, false), column("heartbeatAt", K::date, false),
                        column("helperVersion", K::text, false)},
            .primaryKey = "id"};
}

// Only "id" is non-nullable, matching the SQL table. seenAt is described as a date and token as a
// uuid although both are TEXT in SQL.
inline sql::TableDescription parentsTable() {
    using K = sql::ColumnKind;
    return {.name = "parents",
            .columns = {column("id", K::text, false), column("title", K::text, true),
                        column("count", K::int64, true), column("seenAt", K::date, true),
                        column("token", K::uuid, true), column("rating", K::real, true)},
            .primaryKey = "id"};
}

// All columns are non-nullable, as in the SQL table; parentID holds a parent's key, not its record
// name.
inline sql::TableDescription childrenTable() {
    using K = sql::ColumnKind;
    return {.name = "children",
            .columns = {column("id", K::text, false), column("parentID", K::text, false),
                        column("title", K::text, false)},
            .primaryKey = "id"};
}

// One field of a server record: its value (none: no value) and its modification time (none:
// no time).
struct Field {
    std::string column;
    std::optional<ck::RecordValue> value;
    // serverRecord stores this under fieldModificationTimeKey(column), separately from the value,
    // so a field can carry a time with no value or a value with no time.
    std::optional<std::int64_t> time;
};

// A server record of `table` named "<key>:<table>", with a record time unless told otherwise.
inline std::shared_ptr<ck::Record> serverRecord(const std::string& table, const std::string& key,
                                                const std::vector<Field>& fields,
                                                std::optional<std::int64_t> recordTime = 1,
                                                const ck::RecordZoneID& zone = kZone) {
    // The record name joins key and table, e.g. key "p1" and table "parents" give "p1:parents" in
    // `zone`.
    auto record = ck::Record::make(table, ck::RecordID(key + ":" + table, zone));
    // Passing std::nullopt leaves the record-level modification time off entirely; the default
    // writes 1.
    if (recordTime) {
        record->setEncryptedValue(std::string(tessmoor::kRecordModificationTimeKey), *recordTime);
    }
    for (const Field& field : fields) {
        // With no value the column key is simply not set on the record, which is not the same as
        // setting a null value.
        if (field.value) record->setEncryptedValue(field.column, *field.value);
        if (field.time) {
            record->setEncryptedValue(tessmoor::fieldModificationTimeKey(field.column),
                                      *field.time);
        }
    }
    return record;
}

// Points `record` at "<parentKey>:parents", the same name serverRecord gives a parents record with
// that key. The zone must be the parent's, or the reference names a different record.
inline void setParent(ck::Record& record, const std::string& parentKey,
                      const ck::RecordZoneID& zone = kZone) {
    // The reference uses ReferenceAction::none.
    record.setParent(
        ck::Reference(ck::RecordID(parentKey + ":parents", zone), ck::ReferenceAction::none));
}

// A cloud database whose contents and failures a test sets. It records every request.
class ScriptedDatabase final : public tessmoor::CloudDatabase {
public:
    explicit ScriptedDatabase(ck::DatabaseScope scope) : scope_(scope) {}

    ck::DatabaseScope databaseScope() const override { return scope_; }

    // Keyed by record ID, so storing a record under the same ID again replaces the earlier one.
    void store(const std::shared_ptr<ck::Record>& record) {
        std::lock_guard lock(mutex_);
        stored_.insert_or_assign(record->recordID(), record);
    }
    // The request of this index (0 = the first) throws `error`.
    void failRequest(std::size_t index, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        failures_[index] = std::move(error);
    }
    // The ID's entry in an answer is `error`.
    void failRecord(const ck::RecordID& recordID, int code) {
        // A per-record failure wins over a stored record with the same ID.
        std::lock_guard lock(mutex_);
        recordFailures_.insert_or_assign(recordID, code);
    }

    // Returns a copy taken under the lock, so a test can read it while the engine is still
    // requesting.
    std::vector<std::vector<ck::RecordID>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Routed through records(), so a single fetch is logged and can fail like any batch. The find
    // result is never null, because records() puts an entry in for every requested ID.
    std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) override {
        auto answer = records({recordID}, std::nullopt);
        const auto* result = answer.find(recordID);
        // A per-record error entry is rethrown here instead of being returned.
        if (const auto* error = std::get_if<tessmoor::ResultError>(result)) error->rethrow();
        return std::get<std::shared_ptr<ck::Record>>(*result);
    }

    // The list of desired keys is ignored, so every stored field comes back.
    foundation::OrderedMap<ck::RecordID, tessmoor::RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>&) override {
        std::lock_guard lock(mutex_);
        // The index is taken before the push, so the first request is 0, matching failRequest.
        const std::size_t index = requests_.size();
        requests_.push_back(recordIDs);
        if (const auto failure = failures_.find(index); failure != failures_.end())
            std::rethrow_exception(failure->second);
        foundation::OrderedMap<ck::RecordID, tessmoor::RecordResult> answer;
        for (const auto& recordID : recordIDs) {
            const auto stored = stored_.find(recordID);
            const auto failure = recordFailures_.find(recordID);
            if (failure != recordFailures_.end()) {
                // Precedence per ID: scripted error, then unknownItem when nothing is stored, then
                // the stored record. A repeated ID gives one entry, because insertOrAssign
                // overwrites it.
                answer.insertOrAssign(recordID, ck::CKError(failure->second));
            } else if (stored == stored_.end()) {
                answer.insertOrAssign(recordID, ck::CKError(ck::CKErrorCode::unknownItem));
            } else {
                // The answer holds the result of copy() and not the pointer kept in stored_.
                answer.insertOrAssign(recordID, stored->second->copy());
            }
        }
        return answer;
    }

    tessmoor::ModifyRecordsResult modifyRecords(const std::vector<std::shared_ptr<ck::Record>>&,
                                                const std::vector<ck::RecordID>&,
                                                ck::RecordSavePolicy, bool) override {
        // Any write makes the test fail with a logic_error instead of passing silently.
        throw std::logic_error("a fetch does not modify records");
    }
    tessmoor::ModifyRecordZonesResult modifyRecordZones(
        const std::vector<ck::RecordZone>&, const std::vector<ck::RecordZoneID>&) override {
        throw std::logic_error("a fetch does not modify zones");
    }

private:
    const ck::DatabaseScope scope_;
    mutable std::mutex mutex_;
    std::map<ck::RecordID, std::shared_ptr<ck::Record>> stored_;
    std::map<std::size_t, std::exception_ptr> failures_;
    std::map<ck::RecordID, int> recordFailures_;
    std::vector<std::vector<ck::RecordID>> requests_;
};

// A container over two scripted databases that knows the root of each share it is told of.
class ScriptedContainer final : public tessmoor::CloudContainer {
public:
    ck::AccountStatus accountStatus() override { return ck::AccountStatus::available; }
    std::optional<std::string> containerIdentifier() const override { return "iCloud.fetched"; }
    std::shared_ptr<tessmoor::CloudDatabase> privateCloudDatabase() const override {
        return privateDatabase;
    }
    std::shared_ptr<tessmoor::CloudDatabase> sharedCloudDatabase() const override {
        return sharedDatabase;
    }
    std::shared_ptr<ck::Share> accept(const tessmoor::ShareMetadata&) override {
        throw std::logic_error("a fetch accepts no share");
    }
    std::shared_ptr<tessmoor::CloudContainer> createContainer(const std::string&) const override {
        throw std::logic_error("a fetch makes no container");
    }
    // hierarchicalRootRecordID is set only if setRoot was called for this share's record ID;
    // otherwise it stays unset.
    tessmoor::ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share, bool) override {
        std::lock_guard lock(mutex_);
        tessmoor::ShareMetadata metadata{.containerIdentifier = "iCloud.fetched", .share = share};
        if (const auto root = roots_.find(share->recordID()); root != roots_.end())
            metadata.hierarchicalRootRecordID = root->second;
        return metadata;
    }

    void setRoot(const ck::RecordID& shareID, const ck::RecordID& rootID) {
        std::lock_guard lock(mutex_);
        roots_.insert_or_assign(shareID, rootID);
    }

    // Public so tests can store records and script failures on either database directly. The
    // pointers stay fixed for the container's lifetime.
    const std::shared_ptr<ScriptedDatabase> privateDatabase =
        std::make_shared<ScriptedDatabase>(ck::DatabaseScope::privateDatabase);
    const std::shared_ptr<ScriptedDatabase> sharedDatabase =
        std::make_shared<ScriptedDatabase>(ck::DatabaseScope::sharedDatabase);

private:
    std::mutex mutex_;
    std::map<ck::RecordID, ck::RecordID> roots_;
};

// The engine that delivered an event, as far as the handling asks anything of it: its
// database and, where a test gives one, its state.
class DeliveringEngine final : public tessmoor::SyncEngineProtocol {
public:
    // A null state is allowed for tests whose handling never reads it.
    explicit DeliveringEngine(std::shared_ptr<tessmoor::CloudDatabase> database,
                              std::shared_ptr<ck::SyncEngineStateProtocol> state = nullptr)
        : database_(std::move(database)), state_(std::move(state)) {}

    std::shared_ptr<tessmoor::CloudDatabase> database() const override { return database_; }
    std::shared_ptr<ck::SyncEngineStateProtocol> state() const override { return state_; }
    // Every engine operation is a no-op, and recordZoneChangeBatch returns nothing, because
    // handling a fetched event must not drive the engine.
    void cancelOperations() override {}
    void fetchChanges(const ck::FetchChangesOptions&) override {}
    std::optional<ck::RecordZoneChangeBatch> recordZoneChangeBatch(
        std::span<const ck::PendingRecordZoneChange>,
        const ck::RecordZoneChangeBatch::RecordProvider&) override {
        return std::nullopt;
    }
    void sendChanges(const ck::SendChangesOptions&) override {}

private:
    std::shared_ptr<tessmoor::CloudDatabase> database_;
    std::shared_ptr<ck::SyncEngineStateProtocol> state_;
};

// Hears how the user database's transactions end, in order.
class TransactionLog final : public db::TransactionObserver {
public:
    void databaseDidCommit(db::Database&) override { record("commit"); }
    void databaseDidRollback(db::Database&) override { record("rollback"); }

    // Returns a copy taken under the lock, in the order the endings arrived.
    std::vector<std::string> endings() const {
        std::lock_guard lock(mutex_);
        return endings_;
    }

private:
    void record(const char* ending) {
        std::lock_guard lock(mutex_);
        endings_.push_back(ending);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> endings_;
};

// Each test gets its own user database in its temporary folder, an engine over it with the
// capture installed, a scripted cloud, an in-memory data manager, and the issues it reports.
class FetchedTest : public ::testing::Test {
protected:
    // Delegates with kSchema and the three tables, each tagged by its own RecordType.
    FetchedTest()
        : FetchedTest(kSchema.c_str(),
                      {tessmoor::SynchronizableTable(typeid(RecordType<1>), macSessionsTable()),
                       tessmoor::SynchronizableTable(typeid(RecordType<2>), parentsTable()),
                       tessmoor::SynchronizableTable(typeid(RecordType<3>), childrenTable())}) {}

    // The same over another schema and its synchronized tables.
    FetchedTest(const char* schema, std::vector<tessmoor::SynchronizableTable> tables) {
        // Starts from the current dependencies and overrides only the issue sink and the data
        // manager. issues and files are members initialized before this body runs, so both already
        // exist.
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        values.set<tessmoor::DataManagerKey>(files);
        // The scope is held in a member so it stays in force until the destructor.
        scope = std::make_unique<foundation::DependencyScope>(std::move(values));

        // Falls back to /tmp when TMPDIR is unset. The file name is always "user.sqlite" inside
        // that folder.
        const char* directory = std::getenv("TMPDIR");
        database = std::make_shared<db::DatabasePool>(
            (std::filesystem::path(directory ? directory : "/tmp") / "user.sqlite").string());
        // The schema must exist before the engine is made, because the engine is given these
        // tables at construction.
        database->write([schema](db::Database& db) { db.execute(schema); });
        // container is declared before engine, so it is already constructed when passed in here.
        engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Setup{
            .container = container,
            .database = database,
            .tables = std::move(tables),
        });
        // Hooks are installed only after the engine exists and the schema is in place.
        engine->installSyncHooks();
    }

    // Ends the dependency scope in the destructor body. This runs before engine, database and
    // container are destroyed, since members are destroyed in reverse order after the body.
    ~FetchedTest() override { scope.reset(); }

    // Runs `body` inside one write of the engine, as a fetch writes.
    template <class Body>
    decltype(auto) write(Body&& body) {
        // Goes through the engine's userDatabase(), not the pool held in `database`, and returns
        // whatever `body` returns.
        return engine->userDatabase().write(std::forward<Body>(body));
    }

    // Empties the synchronized tables and the metadata, as the engine's own write, so nothing
    // of it is captured.
    void reset() {
        write([](db::Database& db) {
            // children are deleted before parents; the engine's metadata and unsynced-ID tables
            // are emptied too, so each test starts from nothing.
            db.execute(R"(DELETE FROM "children"; DELETE FROM "parents"; DELETE FROM "macSessions";
                          DELETE FROM "rowLog"; DELETE FROM "tessmoor_icloud_metadata";
                          DELETE FROM "tessmoor_icloud_unsyncedRecordIDs")");
        });
    }

    // The first column of every row of `sql` as text, "NULL" for NULL. Tests select
    // quote(a) || '|' || quote(b) to see several columns. Read on the writer connection, the
    // one the metadatabase is attached to.
    std::vector<std::string> texts(const std::string& sql) {
        // writeWithoutTransaction gives the writer connection without opening a transaction around
        // the query.
        return database->writeWithoutTransaction([&](db::Database& db) {
            std::vector<std::string> out;
            // A SQL NULL becomes the text "NULL"; select quote(x) to tell it apart from the string
            // 'NULL'.
            for (auto& text : tessmoor::fetchAllOptionalTexts(db, sql::QueryFragment(sql)))
                out.push_back(text.value_or("NULL"));
            return out;
        });
    }

    // Returns std::nullopt when no metadata row exists for the ID.
    std::optional<tessmoor::SyncMetadata> metadataOf(const ck::RecordID& recordID) {
        return database->writeWithoutTransaction([&](db::Database& db) {
            return tessmoor::fetchOneMetadata(db, tessmoor::findMetadataByRecordID(recordID));
        });
    }

    // Declared before scope and engine, so it is built first and destroyed last, outliving
    // everything that can report to it.
    foundation::IssueCollector issues;
    std::shared_ptr<tessmoor::InMemoryDataManager> files =
        std::make_shared<tessmoor::InMemoryDataManager>();
    std::unique_ptr<foundation::DependencyScope> scope;
    std::shared_ptr<ScriptedContainer> container = std::make_shared<ScriptedContainer>();
    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<tessmoor::SyncEngine> engine;
};

}  // namespace fetchedtest
