#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/CurrentTimeGenerator.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/exchange/CloudDevices.h"
#include "tests/tessmoor/exchange/ExchangeFixture.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"

// A computer ("mac") and a phone, each with its own database file and engine, on one
// in-memory cloud: the agent's tables, and lists whose items go with them.
namespace synctest {

template <int N>
struct RecordType {};

inline const std::string kSchema = std::string(exchangetest::kAgentTablesSchema) + R"(
    CREATE TABLE "lists" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "items" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT NOT NULL REFERENCES "lists"("id") ON DELETE CASCADE,
        "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "notes" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT REFERENCES "lists"("id") ON DELETE SET NULL,
        "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "marks" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT DEFAULT NULL REFERENCES "lists"("id") ON DELETE SET DEFAULT,
        "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "drafts" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT REFERENCES "lists"("id") ON DELETE CASCADE,
        "title" TEXT NOT NULL DEFAULT '');)";

inline sql::TableDescription lockEventsTable() {
    using K = sql::ColumnKind;
    using fetchedtest::column;
    return {.name = "lockEvents",
            .columns = {column("id", K::text, false), column("deviceName", K::text, false),
                        column("localUser", K::text, false), column("state", K::text, false),
                        column("occurredAt", K::date, false)},
            .primaryKey = "id"};
}

inline sql::TableDescription listsTable() {
    using K = sql::ColumnKind;
    using fetchedtest::column;
    return {.name = "lists",
            .columns = {column("id", K::text, false), column("title", K::text, false)},
            .primaryKey = "id"};
}

inline sql::TableDescription itemsTable() {
    using K = sql::ColumnKind;
    using fetchedtest::column;
    return {.name = "items",
            .columns = {column("id", K::text, false), column("listID", K::text, false),
                        column("title", K::text, false)},
            .primaryKey = "id"};
}

// A child of a list that outlives it: "notes" lose their list (SET NULL), "marks" take
// their default (SET DEFAULT).
inline sql::TableDescription listChildTable(std::string name) {
    using K = sql::ColumnKind;
    using fetchedtest::column;
    return {.name = std::move(name),
            .columns = {column("id", K::text, false), column("listID", K::text, true),
                        column("title", K::text, false)},
            .primaryKey = "id"};
}

inline std::vector<tessmoor::SynchronizableTable> tables() {
    return {tessmoor::SynchronizableTable(typeid(RecordType<1>), fetchedtest::macSessionsTable()),
            tessmoor::SynchronizableTable(typeid(RecordType<2>), lockEventsTable()),
            tessmoor::SynchronizableTable(typeid(RecordType<3>), listsTable()),
            tessmoor::SynchronizableTable(typeid(RecordType<4>), itemsTable()),
            tessmoor::SynchronizableTable(typeid(RecordType<5>), listChildTable("notes")),
            tessmoor::SynchronizableTable(typeid(RecordType<6>), listChildTable("marks"))};
}

// A child table whose records stay in the private database: "drafts" go with their list.
inline std::vector<tessmoor::SynchronizableTable> privateTables() {
    return {tessmoor::SynchronizableTable(typeid(RecordType<7>), listChildTable("drafts"))};
}

// Every row of the agent's tables, one text each: what two devices that agree have alike.
inline const std::string kAgentRowsUnion = R"(
    SELECT 'macSessions|' || quote("id") || '|' || quote("deviceName") || '|' ||
           quote("localUser") || '|' || quote("state") || '|' || quote("updatedAt") || '|' ||
           quote("heartbeatAt") || '|' || quote("helperVersion") FROM "macSessions"
    UNION ALL
    SELECT 'lockEvents|' || quote("id") || '|' || quote("deviceName") || '|' ||
           quote("localUser") || '|' || quote("state") || '|' || quote("occurredAt")
      FROM "lockEvents")";

// The agent's rows in a fixed order.
inline const std::string kAgentRows = kAgentRowsUnion + " ORDER BY 1";

// Every row of every synchronized table in a fixed order; each child of a list as
// "<table>|<id>|<listID>|<title>".
inline const std::string kAllRows = [] {
    std::string rows = kAgentRowsUnion + R"(
    UNION ALL SELECT 'lists|' || quote("id") || '|' || quote("title") FROM "lists")";
    for (const char* table : {"items", "notes", "marks", "drafts"}) {
        rows += std::string("\n    UNION ALL SELECT '") + table +
                R"(|' || quote("id") || '|' || quote("listID") || '|' || quote("title") FROM ")" +
                table + "\"";
    }
    return rows + "\n    ORDER BY 1";
}();

// One device: its user database and the engine over it.
struct Device {
    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<tessmoor::SyncEngine> engine;

    std::shared_ptr<tessmoor::MockSyncEngine> cloudEngine() const {
        return clouddevices::privateEngine(*engine);
    }
    // A write of the device's user, captured as local changes.
    void write(const std::string& sql) const {
        database->write([&](db::Database& db) { db.execute(sql); });
    }
    std::vector<std::string> texts(const std::string& sql) const {
        return clouddevices::texts(*database, sql);
    }
    std::vector<std::string> rows() const { return texts(kAllRows); }
    void send() const { cloudEngine()->sendChanges({}); }
    void fetch() const { cloudEngine()->fetchChanges({}); }
    // A fetch of the changes of `zoneID` alone: what an engine that hands its fetch over zone
    // by zone gives first, or a fetch the application scopes to one zone.
    void fetchZone(const ck::RecordZoneID& zoneID) const {
        cloudEngine()->fetchChanges(
            ck::FetchChangesOptions{.scope = ck::FetchChangesOptions::Scope::forZoneIDs({zoneID})});
    }
    // Hands `changes` to the engine's event handling as one fetch would.
    void deliver(ck::SyncEngineEvent::FetchedRecordZoneChanges changes) const {
        const auto engine = cloudEngine();
        engine->parentSyncEngine()->handleEvent(ck::SyncEngineEvent(std::move(changes)), *engine);
    }
    // The rows that name a parent the device lacks.
    std::vector<std::string> orphans() const {
        return texts(R"(SELECT "table" || '|' || quote("rowid") || '|' || "parent"
                          FROM pragma_foreign_key_check)");
    }
    // Nothing left to send and no record the engine still waits to hear of.
    bool settled() const {
        return cloudEngine()->state()->pendingRecordZoneChanges().empty() &&
               texts(R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs")").empty();
    }
};

// Sends the device's pending changes now and hands back the delivery of the result.
inline tessmoor::SendRecordsCallback sendHoldingTheResult(const Device& device) {
    return tessmoor::sendPendingRecordZoneChanges(*device.cloudEngine()->parentSyncEngine(), {},
                                                  ck::DatabaseScope::privateDatabase);
}

// Each device sends, then each fetches. Whether anything moved: something was pending, or a
// fetch found something new.
inline bool syncRound(const std::vector<const Device*>& devices) {
    bool moved = false;
    for (const Device* device : devices) {
        moved = moved || !device->cloudEngine()->state()->pendingRecordZoneChanges().empty();
        device->send();
    }
    for (const Device* device : devices) {
        const auto before = device->cloudEngine()->mockState()->fetchMarks();
        device->fetch();
        moved = moved || device->cloudEngine()->mockState()->fetchMarks() != before;
    }
    return moved;
}

// Rounds until one moves nothing: whether that came within twenty rounds.
inline bool settleDevices(const std::vector<const Device*>& devices) {
    for (int round = 0; round < 20; ++round) {
        if (!syncRound(devices)) return true;
    }
    return false;
}

// The change tag of every record the server of `device` keeps, by record name.
inline std::map<std::string, std::int64_t> serverTags(const Device& device) {
    return device.cloudEngine()->mockDatabase()->withState(
        [](const tessmoor::MockCloudDatabase::State& state) {
            std::map<std::string, std::int64_t> tags;
            for (const auto& [zoneID, zone] : state.storage) {
                for (const auto& [recordID, stored] : zone.records)
                    tags.emplace(recordID.recordName(), stored.changeTag);
            }
            return tags;
        });
}

// What the server would answer `device` to a fetch of everything, not handed over yet: the
// fetch has been answered, its result is on its way.
inline ck::SyncEngineEvent::FetchedRecordZoneChanges answeredFetch(const Device& device) {
    return device.cloudEngine()
        ->mockDatabase()
        ->fetchChanges(ck::FetchChangesOptions::Scope::all(), {})
        .changes;
}

// "<zone>|<record name>" of every record the server keeps, in text order.
inline std::vector<std::string> serverRecords(const Device& device) {
    std::vector<std::string> records = device.cloudEngine()->mockDatabase()->withState(
        [](const tessmoor::MockCloudDatabase::State& state) {
            std::vector<std::string> records;
            for (const auto& [zoneID, zone] : state.storage) {
                for (const auto& [id, stored] : zone.records)
                    records.push_back(zoneID.zoneName() + "|" + id.recordName());
            }
            return records;
        });
    std::sort(records.begin(), records.end());
    return records;
}

// The server of `device` keeps the list `id` titled `title` in `zoneID`, a zone made for it, as
// it keeps a list shared with the user; no device has fetched it yet.
inline void putListInZone(const Device& device, const ck::RecordZoneID& zoneID,
                          const std::string& id, const std::string& title) {
    const auto database = device.cloudEngine()->mockDatabase();
    database->modifyRecordZones({ck::RecordZone(zoneID)}, {});
    database->modifyRecords(
        {fetchedtest::serverRecord(
            "lists", id, {{"id", ck::RecordValue(id), 1}, {"title", ck::RecordValue(title), 1}}, 1,
            zoneID)},
        {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
}

// The record ID of the list 'l1' the scenarios edit, in the default zone.
inline ck::RecordID listID() {
    return ck::RecordID("l1:lists", ck::RecordZoneID(std::string(tessmoor::kDefaultZoneName)));
}

// The title the server's record of the list 'l1' holds; empty without one.
inline std::string serverListTitle(const Device& device) {
    const auto record = device.cloudEngine()->mockDatabase()->record(listID());
    const ck::RecordValue* title = record->encryptedValue("title");
    return title && title->asString() ? *title->asString() : std::string();
}

// The mac made as an application makes its engine, the phone over the mac's registered
// container. Modification times come from a counter, so no two changes share one.
class TwoDevices : public ::testing::Test {
protected:
    // `macRowsBeforeSync`: SQL the mac's database runs before its engine exists, so that its
    // rows were there before sync was turned on.
    explicit TwoDevices(const std::string& macRowsBeforeSync = {}) {
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        values.set<tessmoor::CurrentTimeGeneratorKey>(
            tessmoor::CurrentTimeGenerator{[clock = clock_] { return clock->fetch_add(1) + 1; }});
        scope_ = std::make_unique<foundation::DependencyScope>(std::move(values));

        mac.database = clouddevices::userDatabase("mac.sqlite", kSchema + macRowsBeforeSync);
        mac.engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Options{
            .database = mac.database, .tables = tables(), .privateTables = privateTables()});
        phone.database = clouddevices::userDatabase("phone.sqlite", kSchema);
        phone.engine = tessmoor::SyncEngine::make(
            tessmoor::SyncEngine::Setup{.container = mac.engine->container(),
                                        .defaultSyncEngines = mac.engine->defaultSyncEngines(),
                                        .database = phone.database,
                                        .tables = tables(),
                                        .privateTables = privateTables()});
        phone.engine->installSyncHooks();
        mac.engine->startAndWait();
        phone.engine->startAndWait();
        macPath_ = mac.database->path();
        macContainer_ = mac.engine->container();
        macSyncEngines_ = mac.engine->defaultSyncEngines();
    }

    ~TwoDevices() override {
        mac.engine->stop();
        phone.engine->stop();
        EXPECT_EQ(issues.messages(), expectedIssues);
        if (std::getenv("TESSMOOR_PRINT_ISSUES")) {
            for (const auto& issue : issues.issues()) std::cerr << issue.description() << "\n";
        }
        scope_.reset();
    }

    bool round() { return syncRound({&mac, &phone}); }

    // Rounds until one moves nothing; a sync that never settles fails the test.
    void quiesce() {
        if (!settleDevices({&mac, &phone})) ADD_FAILURE() << "the devices never settled";
    }

    // The mac's process ends at once: its engine and its connections are gone, with whatever
    // the engine held in memory; its files stay as they are.
    void dropMac() {
        mac.engine.reset();
        mac.database.reset();
    }

    // The mac runs again on its files and its cloud, as after a launch: new connections, the
    // capture installed on them, the engine started.
    void restartMac() {
        if (mac.engine) dropMac();
        mac.database = std::make_shared<db::DatabasePool>(macPath_);
        mac.engine = tessmoor::SyncEngine::make(
            tessmoor::SyncEngine::Setup{.container = macContainer_,
                                        .defaultSyncEngines = macSyncEngines_,
                                        .database = mac.database,
                                        .tables = tables(),
                                        .privateTables = privateTables()});
        mac.engine->installSyncHooks();
        mac.engine->startAndWait();
    }

    // A write on the mac's file by a connection without the capture: what a crash between the
    // user file's commit and the metadatabase's leaves behind.
    void writeUncaptured(const std::string& sql) const {
        db::DatabasePool(macPath_).write([&](db::Database& db) { db.execute(sql); });
    }

    std::map<std::string, std::int64_t> serverTags() const { return synctest::serverTags(mac); }

    // Both devices hold `rows` and wait for nothing; the server keeps `records`
    // (serverRecords).
    void expectSettledWith(const std::vector<std::string>& rows,
                           const std::vector<std::string>& records) const {
        EXPECT_EQ(mac.rows(), rows);
        EXPECT_EQ(phone.rows(), rows);
        EXPECT_EQ(serverRecords(mac), records);
        EXPECT_TRUE(mac.settled());
        EXPECT_TRUE(phone.settled());
    }

    foundation::IssueCollector issues;
    // The messages of the runtime issues the test expects, in order.
    std::vector<std::string> expectedIssues;
    Device mac;
    Device phone;

private:
    std::shared_ptr<std::atomic<std::int64_t>> clock_ =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000'000'000);
    std::unique_ptr<foundation::DependencyScope> scope_;
    std::string macPath_;
    std::shared_ptr<tessmoor::CloudContainer> macContainer_;
    tessmoor::SyncEngine::DefaultSyncEngines macSyncEngines_;
};

}  // namespace synctest
