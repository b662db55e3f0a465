#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Insert.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableRecord.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/InMemoryCloud.h"
#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockCloudDatabase.h"
#include "tessmoor/testing/MockSyncEngineState.h"
#include "tests/tessmoor/engine/SchemaFixture.h"

namespace sharingtest {

// A row of a table with a text key and one optional text column; each table a type of its
// own, as the engine tells tables apart by type.
template <class Table>
struct Row {
    std::string id;
    std::optional<std::string> value;

    static const sql::TableDescription& tableDescription() {
        static const sql::TableDescription table{
            .name = Table::name,
            .columns = {{.name = "id", .kind = sql::ColumnKind::text},
                        {.name = Table::column, .kind = sql::ColumnKind::text, .nullable = true}},
            .primaryKey = "id"};
        return table;
    }
    static Row decode(sql::QueryDecoder& decoder) {
        auto id = decoder.decodeText();
        auto value = decoder.decodeText();
        sql::requireColumns(tableDescription(), id, value);
        return {*id, std::move(value)};
    }
    std::vector<sql::QueryBinding> bindings() const { return {id, value}; }
};

struct RootsTable {
    static constexpr const char* name = "roots";
    static constexpr const char* column = "title";
};
struct ChildrenTable {
    static constexpr const char* name = "children";
    static constexpr const char* column = "rootID";
};
struct PrivatesTable {
    static constexpr const char* name = "privates";
    static constexpr const char* column = "title";
};
struct PrivateChildrenTable {
    static constexpr const char* name = "privateChildren";
    static constexpr const char* column = "rootID";
};
struct OthersTable {
    static constexpr const char* name = "others";
    static constexpr const char* column = "title";
};

using Root = Row<RootsTable>;
using Child = Row<ChildrenTable>;
using PrivateRoot = Row<PrivatesTable>;
using PrivateChild = Row<PrivateChildrenTable>;
using Unsynchronized = Row<OthersTable>;

inline const char* const kSchema = R"(
    CREATE TABLE "roots" ("id" TEXT PRIMARY KEY, "title" TEXT);
    CREATE TABLE "children" ("id" TEXT PRIMARY KEY,
                             "rootID" TEXT REFERENCES "roots"("id") ON DELETE CASCADE);
    CREATE TABLE "privates" ("id" TEXT PRIMARY KEY, "title" TEXT);
    CREATE TABLE "privateChildren" ("id" TEXT PRIMARY KEY,
                                    "rootID" TEXT REFERENCES "roots"("id") ON DELETE CASCADE);
    CREATE TABLE "others" ("id" TEXT PRIMARY KEY, "title" TEXT);)";

// A private database that hands every call to the in-memory one, and lets a test see what
// a fetch gave and change what a save answers.
class InterposedDatabase final : public tessmoor::CloudDatabase {
public:
    explicit InterposedDatabase(std::shared_ptr<tessmoor::CloudDatabase> inner)
        : inner_(std::move(inner)) {}

    // Runs after every fetch of one record, with what the server gave.
    std::function<void(const ck::Record&)> afterFetch;
    // Changes the answer of every save before the caller sees it.
    std::function<void(tessmoor::ModifyRecordsResult&)> editSaveResult;

    ck::DatabaseScope databaseScope() const override { return inner_->databaseScope(); }
    std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) override {
        auto record = inner_->record(recordID);
        if (afterFetch) afterFetch(*record);
        return record;
    }
    foundation::OrderedMap<ck::RecordID, tessmoor::RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>& desiredKeys) override {
        return inner_->records(recordIDs, desiredKeys);
    }
    tessmoor::ModifyRecordsResult modifyRecords(
        const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
        const std::vector<ck::RecordID>& recordIDsToDelete, ck::RecordSavePolicy savePolicy,
        bool atomically) override {
        auto result =
            inner_->modifyRecords(recordsToSave, recordIDsToDelete, savePolicy, atomically);
        if (editSaveResult) editSaveResult(result);
        return result;
    }
    tessmoor::ModifyRecordZonesResult modifyRecordZones(
        const std::vector<ck::RecordZone>& zonesToSave,
        const std::vector<ck::RecordZoneID>& zoneIDsToDelete) override {
        return inner_->modifyRecordZones(zonesToSave, zoneIDsToDelete);
    }

private:
    std::shared_ptr<tessmoor::CloudDatabase> inner_;
};

// The in-memory container with its private database reached through an InterposedDatabase.
class InterposedContainer final : public tessmoor::CloudContainer {
public:
    explicit InterposedContainer(std::shared_ptr<tessmoor::MockCloudContainer> inner)
        : inner_(std::move(inner)),
          private_(std::make_shared<InterposedDatabase>(inner_->privateCloudDatabase())) {}

    const std::shared_ptr<tessmoor::MockCloudContainer>& inner() const { return inner_; }
    InterposedDatabase& interposedPrivateDatabase() { return *private_; }

    ck::AccountStatus accountStatus() override { return inner_->accountStatus(); }
    std::optional<std::string> containerIdentifier() const override {
        return inner_->containerIdentifier();
    }
    std::shared_ptr<tessmoor::CloudDatabase> privateCloudDatabase() const override {
        return private_;
    }
    std::shared_ptr<tessmoor::CloudDatabase> sharedCloudDatabase() const override {
        return inner_->sharedCloudDatabase();
    }
    std::shared_ptr<ck::Share> accept(const tessmoor::ShareMetadata& metadata) override {
        return inner_->accept(metadata);
    }
    std::shared_ptr<tessmoor::CloudContainer> createContainer(
        const std::string& identifier) const override {
        return inner_->createContainer(identifier);
    }
    tessmoor::ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share,
                                          bool shouldFetchRootRecord) override {
        return inner_->shareMetadata(share, shouldFetchRootRecord);
    }

private:
    std::shared_ptr<tessmoor::MockCloudContainer> inner_;
    std::shared_ptr<InterposedDatabase> private_;
};

// A zone of another user, as a share sent to this user names it.
inline const ck::RecordZoneID kOthersZone("lists", "otherUser");

// A sync engine over roots, children (ON DELETE CASCADE) and two private tables, one a root
// and one a child, on the in-memory cloud registered as "container", whose private database
// the engine reaches through an InterposedDatabase; each test has its own container
// registry, data manager and issue collector. The engine is not started.
class SharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto values = foundation::currentDependencies();
        values.set<tessmoor::MockCloudContainersKey>(
            std::make_shared<tessmoor::MockCloudContainerRegistry>());
        values.set<tessmoor::DataManagerKey>(std::make_shared<tessmoor::InMemoryDataManager>());
        values.set<foundation::IssueSinkKey>(issues.sink());
        scope = std::make_unique<foundation::DependencyScope>(std::move(values));
        database = enginetest::userDatabaseWithSchema(kSchema);
        container = std::make_shared<InterposedContainer>(tessmoor::MockCloudContainer::make(
            ck::AccountStatus::available, "container",
            std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
            std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::sharedDatabase)));
        const auto cloud = foundation::dependency<tessmoor::InMemoryCloudKey>();
        std::shared_ptr<tessmoor::CloudContainer> inner = container->inner();
        engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Setup{
            .container = container,
            .defaultSyncEngines =
                [inner, cloud](db::DatabaseWriter& metadatabase, tessmoor::SyncEngine& engine) {
                    if (!cloud || !cloud->makeSyncEngines) throw tessmoor::NoInMemoryCloud();
                    return cloud->makeSyncEngines(inner, metadatabase, engine);
                },
            .database = database,
            .tables = {tessmoor::synchronizedTable<Root>(), tessmoor::synchronizedTable<Child>()},
            .privateTables = {tessmoor::synchronizedTable<PrivateRoot>(),
                              tessmoor::synchronizedTable<PrivateChild>()}});
        engine->installSyncHooks();
        privateDatabase()->modifyRecordZones({engine->defaultZone()}, {});
    }

    void TearDown() override {
        engine.reset();
        scope.reset();
    }

    tessmoor::MockCloudContainer& cloud() { return *container->inner(); }
    const std::shared_ptr<tessmoor::MockCloudDatabase>& privateDatabase() {
        return cloud().privateMockDatabase();
    }
    const std::shared_ptr<tessmoor::MockCloudDatabase>& sharedDatabase() {
        return cloud().sharedMockDatabase();
    }

    static std::string recordNameOf(const Root& row) { return row.id + ":" + RootsTable::name; }
    ck::RecordID recordIDOf(const Root& row) {
        return ck::RecordID(recordNameOf(row), engine->defaultZoneID());
    }

    // A row the server has: written as the engine writes fetched rows (so nothing is queued
    // for it), its record saved in the private database, and the copy the server returned
    // kept as the row's last known server record. Returns that copy.
    std::shared_ptr<ck::Record> seedSentRow(const Root& row) {
        engine->userDatabase().write([&](db::Database& db) {
            tessmoor::executeStatement(db, sql::Insert(Root::tableDescription()).record(row));
        });
        auto record = ck::Record::make(RootsTable::name, recordIDOf(row));
        tessmoor::updateRecordFromRow(*record, row, 1);
        const auto saved = saveOrFail(*privateDatabase(), {record}).front();
        rememberServerRecord(row, *saved, nullptr);
        return saved;
    }

    // The row's metadata follows `record`, and `share` when one is given.
    void rememberServerRecord(const Root& row, const ck::Record& record, const ck::Share* share) {
        std::vector<sql::Assignment> assignments;
        tessmoor::setServerRecordColumns(assignments, &record);
        sql::Update update(tessmoor::SyncMetadata::tableDescription());
        for (const auto& assignment : assignments) update.set(assignment.column, assignment.value);
        if (share) update.set("share", sql::QueryBinding(ck::archiveSystemFields(*share)));
        update.where(sql::QueryFragment("\"recordName\" = ").bind(recordNameOf(row)));
        engine->userDatabase().write(
            [&](db::Database& db) { tessmoor::executeStatement(db, update); });
    }

    // Saves `records` atomically; every save must succeed. The server's copies, in order.
    static std::vector<std::shared_ptr<ck::Record>> saveOrFail(
        tessmoor::CloudDatabase& database,
        const std::vector<std::shared_ptr<ck::Record>>& records) {
        const auto result = database.modifyRecords(
            records, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, true);
        std::vector<std::shared_ptr<ck::Record>> saved;
        for (const auto& [recordID, outcome] : result.saveResults) {
            const auto* record = std::get_if<std::shared_ptr<ck::Record>>(&outcome);
            EXPECT_NE(record, nullptr) << recordID.recordName() << " was not saved";
            if (record) saved.push_back(*record);
        }
        return saved;
    }

    // The metadata row of `row`, as the engine's metadatabase holds it.
    std::optional<tessmoor::SyncMetadata> metadataOf(const Root& row) {
        return engine->metadatabase()->read([&](db::Database& db) {
            sql::Select select(tessmoor::SyncMetadata::tableDescription());
            select.where(sql::QueryFragment("\"recordName\" = ").bind(recordNameOf(row)));
            return tessmoor::fetchOneTableRow<tessmoor::SyncMetadata>(db, std::move(select));
        });
    }

    // Starts the engine and forgets what the start queued, so that a test sees only what
    // its own steps queue.
    void startWithNothingPending() {
        engine->startAndWait();
        for (const auto& state : {privateState(), sharedState()}) state->removePendingChanges();
    }
    std::shared_ptr<tessmoor::MockSyncEngineState> privateState() {
        return std::dynamic_pointer_cast<tessmoor::MockSyncEngineState>(
            engine->syncEngines().privateEngine->state());
    }
    std::shared_ptr<tessmoor::MockSyncEngineState> sharedState() {
        return std::dynamic_pointer_cast<tessmoor::MockSyncEngineState>(
            engine->syncEngines().sharedEngine->state());
    }

    // The changes captured while stopped and waiting for the next start.
    std::int64_t parkedChanges() {
        return engine->metadatabase()->read([](db::Database& db) {
            return std::get<std::int64_t>(
                db.fetchOne("SELECT count(*) FROM \"tessmoor_icloud_pendingRecordZoneChanges\"")
                    ->storage());
        });
    }

    // The IDs the database stores in `zoneID`, in storage order.
    static std::vector<ck::RecordID> storedIDs(const tessmoor::MockCloudDatabase& database,
                                               const ck::RecordZoneID& zoneID) {
        return database.withState([&](const tessmoor::MockCloudDatabase::State& state) {
            const auto* zone = state.storage.find(zoneID);
            return zone ? zone->records.keys() : std::vector<ck::RecordID>{};
        });
    }

    // The metadata a share of another user's root arrives with: the share and its root in
    // `zone`, the container named by the engine's identifier.
    tessmoor::ShareMetadata othersShare(const std::string& rootName) {
        auto root = ck::Record::make(RootsTable::name, ck::RecordID(rootName, kOthersZone));
        root->setEncryptedValue("title", ck::RecordValue(std::string("from another user")));
        auto share = ck::Share::make(*root, ck::RecordID("share-" + rootName, kOthersZone));
        return tessmoor::ShareMetadata{
            .containerIdentifier = *engine->container()->containerIdentifier(),
            .hierarchicalRootRecordID = root->recordID(),
            .rootRecord = root,
            .share = share};
    }

    foundation::IssueCollector issues;
    std::unique_ptr<foundation::DependencyScope> scope;
    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<InterposedContainer> container;
    std::shared_ptr<tessmoor::SyncEngine> engine;
};

}  // namespace sharingtest
