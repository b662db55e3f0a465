// The agent as it runs with sync: start-up in the test context with the entitlement builds the
// library's engine over the agent's database file, the store drives it on a test clock and a
// manual main queue, and a phone (a second engine on a file of its own, over the mac's
// registered in-memory container) reads what the agent records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoundedWait.h"
#include "app/core/AgentRecords.h"
#include "app/core/AppFeature.h"
#include "app/core/AppStore.h"
#include "app/core/ICloudClient.h"
#include "app/core/Identity.h"
#include "app/core/LockMonitorClient.h"
#include "app/core/LoginItem.h"
#include "app/core/Startup.h"
#include "app/core/SyncEngineControl.h"
#include "app/core/SystemInfo.h"
#include "platform/arch/NotificationCenter.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/MainExecutor.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tessmoor/engine/DefaultSyncEngine.h"
#include "tessmoor/testing/MockCloud.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tests/tessmoor/sync/TwoDevices.h"

using namespace std::chrono_literals;
using namespace quorvane;
using foundation::Date;
using quorvane::testing::holdsWithin;

namespace {

using Rows = std::vector<std::string>;

constexpr double kStart = 788918400.0;  // 2026-01-01 00:00:00 UTC

std::string eventRow(int uuid, const std::string& state, const std::string& at) {
    return "lockEvents|'00000000-0000-0000-0000-" +
           std::string(12 - std::to_string(uuid).size(), '0') + std::to_string(uuid) +
           "'|'studio'|'ana'|'" + state + "'|'" + at + "'";
}

std::string sessionRow(const std::string& state, const std::string& updatedAt,
                       const std::string& heartbeatAt) {
    return "macSessions|'DEVICE-1::ana'|'studio'|'ana'|'" + state + "'|'" + updatedAt + "'|'" +
           heartbeatAt + "'|'1.4 (27)'";
}

std::vector<tessmoor::SynchronizableTable> agentTables() {
    return {tessmoor::synchronizedTable<MacSession>(), tessmoor::synchronizedTable<LockEvent>()};
}

// The phone's own database file, with the agent's tables made as the agent makes them.
std::shared_ptr<db::DatabasePool> phoneDatabase() {
    const char* directory = std::getenv("TMPDIR");
    auto pool = std::make_shared<db::DatabasePool>(
        (std::filesystem::path(directory ? directory : "/tmp") / "phone.sqlite").string());
    db::DatabaseMigrator migrator;
    registerAgentMigrations(migrator);
    migrator.migrate(*pool);
    return pool;
}

// The agent launched with the entitlement in the test context, its store on a test clock and
// a manual main queue, and a phone on the same in-memory cloud. Both engines run; nothing is
// sent or fetched but by the test.
class AgentSync : public ::testing::Test {
protected:
    AgentSync() {
        SystemInfo info;
        info.platformUUID = [] { return std::optional<std::string>("DEVICE-1"); };
        info.userDefaults = std::make_shared<InMemoryUserDefaults>();
        info.hostName = [] { return std::optional<std::string>("studio"); };
        info.loginName = [] { return std::optional<std::string>("ana"); };
        info.bundleInfo = [] {
            return std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.4"},
                                                      {"CFBundleVersion", "27"}};
        };
        info.signingEntitlements = [] {
            return std::optional<nlohmann::json>(
                nlohmann::json{{"com.apple.developer.icloud-container-identifiers",
                                nlohmann::json::array({kContainerIdentifier})}});
        };

        auto values = foundation::currentDependencies();
        values.set<SystemInfoKey>(info);
        values.set<foundation::MainExecutorKey>(main);
        values.set<foundation::ClockKey>(clock);
        values.set<foundation::DateNowKey>([now = now] { return Date(now->load()); });
        values.set<foundation::UUIDGeneratorKey>([count = uuids] {
            foundation::UUID::Bytes bytes{};
            bytes[15] = static_cast<std::uint8_t>(++*count);
            return foundation::UUID(bytes);
        });
        values.set<arch::NotificationCenterKey>(std::make_shared<arch::NotificationCenter>());
        values.set<ICloudClientKey>(ICloudClient{[](std::stop_token) { return true; }});
        values.set<LoginItemClientKey>(LoginItemClient::inMemory());
        values.set<foundation::LogSinkKey>(log);
        values.set<foundation::IssueSinkKey>(issues.sink());
        auto started = std::make_shared<std::promise<arch::AsyncStream<LockState>::Continuation>>(
            std::move(monitorStarted_));
        values.set<LockMonitorClientKey>(LockMonitorClient{[started] {
            auto [stream, continuation] = arch::AsyncStream<LockState>::make();
            started->set_value(continuation);
            return std::move(stream);
        }});
        tessmoor::installMockCloud(values);
        foundation::withDependencies([&](foundation::DependencyValues& scope) { scope = values; },
                                     [&] { bootstrapDatabase(values); });
        scope_.emplace(values);

        control = values.get<DefaultSyncEngineKey>();
        const auto agentEngine = std::dynamic_pointer_cast<SyncEngineControl>(control);
        if (!agentEngine) throw std::runtime_error("start-up installed no sync engine");
        mac.engine = agentEngine->engine();
        mac.database =
            std::dynamic_pointer_cast<db::DatabasePool>(values.get<tessmoor::DefaultDatabaseKey>());
        if (!mac.database) throw std::runtime_error("the agent's database is not a file pool");

        phone.database = phoneDatabase();
        phone.engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Setup{
            .container = tessmoor::MockCloudContainer::forIdentifier(kContainerIdentifier),
            .defaultSyncEngines = mac.engine->defaultSyncEngines(),
            .database = phone.database,
            .tables = agentTables()});
        phone.engine->installSyncHooks();
        mac.engine->startAndWait();
        phone.engine->startAndWait();

        store = std::make_unique<AppStore>(
            AppFeature::initialState(true),
            [this, feature = AppFeature()](AppState& state, const AppAction& action) {
                if (const auto* result = std::get_if<actions::PersistResult>(&action))
                    ++(result->succeeded ? persisted : failedPersists);
                return feature.reduce(state, action);
            },
            main);
    }

    ~AgentSync() override {
        store.reset();
        main->runAll();
        mac.engine->stop();
        phone.engine->stop();
        EXPECT_EQ(failedPersists, 0);
        EXPECT_EQ(issues.messages(), std::vector<std::string>{});
        EXPECT_TRUE(log->entries().empty());
        scope_.reset();
    }

    // Runs main-queue jobs until `done` holds; a job that never comes fails the test.
    template <class Pred>
    void runUntil(Pred done) {
        while (!done()) {
            if (!holdsWithin([&] { return main->pendingCount() > 0; }))
                throw std::runtime_error("no main-queue job came");
            main->runOne();
        }
    }

    // `task` as the tray icon sends it at launch, run until the monitor stream is taken and
    // the launch's account check has answered.
    void launch() {
        store->send(actions::Task{});
        runUntil([&] { return state().iCloudAvailable; });
        if (monitor.wait_for(kWait) != std::future_status::ready)
            throw std::runtime_error("the monitor was never asked for its states");
    }

    // The monitor reports `lockState` at `at`; runs until its persist has committed.
    void monitorReports(LockState lockState, double at) {
        *now = at;
        const int before = persisted;
        monitor.get().yield(lockState);
        runUntil([&] { return persisted > before; });
    }

    // The clock moves to the next heartbeat at `at`; runs until its persist has committed.
    void heartbeatAt(double at) {
        if (!quorvane::testing::finishesWithin(
                [clock = clock] { clock->waitForSleepers(2); }))  // heartbeat and prune
            throw std::runtime_error("the heartbeat never went to sleep");
        *now = at;
        const int before = persisted;
        clock->advance(45s);
        runUntil([&] { return persisted > before; });
        EXPECT_EQ(state().lastHeartbeatAt, Date(at));
    }

    bool round() { return synctest::syncRound({&mac, &phone}); }

    void quiesce() {
        if (!synctest::settleDevices({&mac, &phone})) {
            ADD_FAILURE() << "the devices never settled";
            return;
        }
        EXPECT_TRUE(mac.settled());
        EXPECT_TRUE(phone.settled());
    }

    Rows rows(const synctest::Device& device) const { return device.texts(synctest::kAgentRows); }

    std::map<std::string, std::int64_t> serverTags() const { return synctest::serverTags(mac); }

    const AppState& state() const { return store->state(); }

    static constexpr std::chrono::seconds kWait = quorvane::testing::kWaitLimit;

    std::shared_ptr<foundation::ManualExecutor> main =
        std::make_shared<foundation::ManualExecutor>();
    std::shared_ptr<foundation::TestClock> clock = std::make_shared<foundation::TestClock>();
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(kStart);
    std::shared_ptr<std::atomic<int>> uuids = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<foundation::CaptureLogSink> log =
        std::make_shared<foundation::CaptureLogSink>();
    foundation::IssueCollector issues;

private:
    std::promise<arch::AsyncStream<LockState>::Continuation> monitorStarted_;

protected:
    std::shared_future<arch::AsyncStream<LockState>::Continuation> monitor =
        monitorStarted_.get_future().share();
    std::shared_ptr<SyncControl> control;
    synctest::Device mac;
    synctest::Device phone;
    int persisted = 0;  // persistResult(true) reduced so far (main queue only)
    int failedPersists = 0;
    std::unique_ptr<AppStore> store;

private:
    std::optional<foundation::DependencyScope> scope_;
};

// Start-up in the test context with the entitlement makes the library's engine itself, on the
// agent's database and the container registered for the agent's identifier, and the agent's
// own writes are captured for it.
TEST_F(AgentSync, StartUpBuildsTheSyncEngineOnTheRegisteredContainer) {
    EXPECT_EQ(foundation::dependency<tessmoor::DefaultSyncEngineKey>(), mac.engine);
    EXPECT_EQ(mac.engine->container(),
              tessmoor::MockCloudContainer::forIdentifier(kContainerIdentifier));
    EXPECT_EQ(mac.engine->userDatabase().database(),
              foundation::dependency<tessmoor::DefaultDatabaseKey>());
    ASSERT_NE(mac.cloudEngine(), nullptr);
    EXPECT_EQ(mac.cloudEngine()->mockDatabase(), phone.cloudEngine()->mockDatabase());

    launch();
    monitorReports(LockState::locked, kStart + 1);
    std::vector<std::string> pending;
    for (const auto& change : mac.cloudEngine()->state()->pendingRecordZoneChanges())
        pending.push_back(change.recordID().recordName());
    std::sort(pending.begin(), pending.end());
    EXPECT_EQ(pending, (Rows{"00000000-0000-0000-0000-000000000001:lockEvents",
                             "DEVICE-1::ana:macSessions"}));
}

// A lock, an unlock and a heartbeat of the agent end up on the phone as the agent stored
// them; the heartbeat moves the session's heartbeat only and adds no event.
TEST_F(AgentSync, LockUnlockAndAHeartbeatReachThePhone) {
    launch();
    monitorReports(LockState::locked, kStart + 1);
    monitorReports(LockState::unlocked, kStart + 7.25);
    heartbeatAt(kStart + 45);
    quiesce();

    const Rows expected{
        eventRow(1, "locked", "2026-01-01 00:00:01.000"),
        eventRow(2, "unlocked", "2026-01-01 00:00:07.250"),
        sessionRow("unlocked", "2026-01-01 00:00:07.250", "2026-01-01 00:00:45.000")};
    EXPECT_EQ(rows(mac), expected);
    EXPECT_EQ(rows(phone), expected);

    // Settled: another round sends nothing and changes nothing on the server.
    const auto tags = serverTags();
    EXPECT_FALSE(round());
    EXPECT_EQ(serverTags(), tags);
}

// Another computer's event, learnt by the phone, comes back to the agent; it is newer and of
// another state than the agent's own, yet the heartbeats' heal adds no second event for the
// agent's unchanged state, and the agent's own event coming back from the server is not
// doubled either.
TEST_F(AgentSync, AnotherComputersEventComesBackAndTheHealAddsNoDuplicate) {
    launch();
    monitorReports(LockState::locked, kStart + 1);
    quiesce();
    phone.write(R"(INSERT INTO "lockEvents" VALUES
        ('F00D0000-0000-0000-0000-000000000001', 'attic', 'bo', 'unlocked',
         '2026-01-01 00:00:30.000'))");
    quiesce();
    const std::string othersEvent =
        "lockEvents|'F00D0000-0000-0000-0000-000000000001'|'attic'|'bo'|'unlocked'|"
        "'2026-01-01 00:00:30.000'";
    ASSERT_EQ(rows(mac),
              (Rows{eventRow(1, "locked", "2026-01-01 00:00:01.000"), othersEvent,
                    sessionRow("locked", "2026-01-01 00:00:01.000", "2026-01-01 00:00:01.000")}));

    heartbeatAt(kStart + 45);
    heartbeatAt(kStart + 90);
    quiesce();

    const Rows expected{eventRow(1, "locked", "2026-01-01 00:00:01.000"), othersEvent,
                        sessionRow("locked", "2026-01-01 00:00:01.000", "2026-01-01 00:01:30.000")};
    EXPECT_EQ(rows(mac), expected);
    EXPECT_EQ(rows(phone), expected);
}

// "Reset Sync" empties the agent's tables and its sync state without sending a deletion: the
// phone and the server keep every row. The restarted engine fetches them back as on a first
// launch, and what the agent records next reaches the phone again.
TEST_F(AgentSync, ResetSyncErasesHereAndThePhoneKeepsItsRows) {
    launch();
    monitorReports(LockState::locked, kStart + 1);
    monitorReports(LockState::unlocked, kStart + 2);
    quiesce();
    const Rows synced = rows(phone);
    ASSERT_EQ(rows(mac), synced);
    const auto tags = serverTags();

    const arch::StoreTask reset = store->send(actions::ResetSyncButtonTapped{});
    ASSERT_TRUE(holdsWithin([&] {
        main->runAll();
        return reset.isFinished();
    }));
    EXPECT_EQ(rows(mac), Rows{});
    EXPECT_EQ(mac.texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata")"), Rows{});
    EXPECT_TRUE(mac.engine->isRunning());
    EXPECT_TRUE(mac.cloudEngine()->state()->pendingRecordZoneChanges().empty());

    quiesce();
    EXPECT_EQ(rows(phone), synced);
    EXPECT_EQ(serverTags(), tags);
    EXPECT_EQ(rows(mac), synced);

    monitorReports(LockState::locked, kStart + 60);
    quiesce();
    Rows expected{eventRow(1, "locked", "2026-01-01 00:00:01.000"),
                  eventRow(2, "unlocked", "2026-01-01 00:00:02.000"),
                  eventRow(3, "locked", "2026-01-01 00:01:00.000"),
                  sessionRow("locked", "2026-01-01 00:01:00.000", "2026-01-01 00:01:00.000")};
    EXPECT_EQ(rows(phone), expected);
    EXPECT_EQ(rows(mac), expected);
}

}  // namespace
