#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "AgentDatabase.h"
#include "app/core/AppFeature.h"
#include "app/core/Identity.h"
#include "app/core/Persistence.h"
#include "platform/arch/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tessmoor/database/StatementOperations.h"

using namespace std::chrono_literals;
using namespace quorvane;
using foundation::Date;
using quorvane::testing::countRows;

namespace {

constexpr double kStart = 731315289.0;  // 2024-03-05 07:08:09 UTC

// The agent on fakes: a test clock, a settable now, a manual main queue, an in-memory
// database, a monitor stream the test feeds, a scripted iCloud answer and an in-memory
// login item. Effects inherit these through the dependency snapshot of the test thread.
class AppFeatureFixture : public ::testing::Test {
protected:
    std::shared_ptr<foundation::ManualExecutor> main = std::make_shared<foundation::ManualExecutor>();
    std::shared_ptr<foundation::TestClock> clock = std::make_shared<foundation::TestClock>();
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(kStart);
    std::shared_ptr<db::DatabaseWriter> database = quorvane::testing::makeAgentDatabase();
    std::shared_ptr<arch::NotificationCenter> center = std::make_shared<arch::NotificationCenter>();
    std::shared_ptr<std::atomic<int>> iCloudChecks = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> iCloudAnswer = std::make_shared<std::atomic<bool>>(true);
    std::promise<arch::AsyncStream<LockState>::Continuation> monitorStarted;
    std::shared_future<arch::AsyncStream<LockState>::Continuation> monitor = monitorStarted.get_future().share();
    LoginItemClient loginItem = LoginItemClient::inMemory();
    std::shared_ptr<std::atomic<int>> uuidCount = std::make_shared<std::atomic<int>>(0);
    std::optional<foundation::DependencyScope> scope;
    std::unique_ptr<arch::Store<AppState, AppAction>> store;

    void SetUp() override {
        SystemInfo info;
        info.platformUUID = [] { return std::optional<std::string>("DEVICE-1"); };
        info.userDefaults = std::make_shared<InMemoryUserDefaults>();
        info.hostName = [] { return std::optional<std::string>("studio"); };
        info.loginName = [] { return std::optional<std::string>("ana"); };
        info.bundleInfo = [] {
            return std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "27"}};
        };

        auto values = foundation::currentDependencies();
        values.set<SystemInfoKey>(info);
        values.set<foundation::MainExecutorKey>(main);
        values.set<foundation::ClockKey>(clock);
        values.set<foundation::DateNowKey>([now = now] { return Date(now->load()); });
        values.set<foundation::UUIDGeneratorKey>([count = uuidCount] {
            foundation::UUID::Bytes bytes{};
            bytes[15] = static_cast<std::uint8_t>(++*count);
            return foundation::UUID(bytes);
        });
        values.set<tessmoor::DefaultDatabaseKey>(database);
        values.set<arch::NotificationCenterKey>(center);
        values.set<ICloudClientKey>(ICloudClient{[checks = iCloudChecks, answer = iCloudAnswer](std::stop_token) {
            ++*checks;
            return answer->load();
        }});
        auto started = std::make_shared<std::promise<arch::AsyncStream<LockState>::Continuation>>(std::move(monitorStarted));
        values.set<LockMonitorClientKey>(LockMonitorClient{[started] {
            auto [stream, continuation] = arch::AsyncStream<LockState>::make();
            started->set_value(continuation);
            return std::move(stream);
        }});
        values.set<LoginItemClientKey>(loginItem);
        scope.emplace(values);
        store = std::make_unique<arch::Store<AppState, AppAction>>(
            AppFeature::initialState(true),
            [feature = AppFeature()](AppState& state, const AppAction& action) { return feature.reduce(state, action); },
            main);
    }

    void TearDown() override {
        store.reset();
        main->runAll();
    }

    const AppState& state() const { return store->state(); }

    // Runs main-queue jobs until `done` holds.
    template <class Pred>
    void runUntil(Pred done) {
        while (!done()) main->waitAndRunOne();
    }

    // Waits until every write queued so far has run: the writer takes them in order.
    void flushWrites() { database->writeAsync([](db::Database&) {}).get(); }

    // Sends an action, waits for its effects and reduces what they sent.
    void sendAndSettle(const AppAction& action) {
        store->send(action).wait();
        main->runAll();
    }

    std::vector<LockEvent> events() {
        return database->read([](db::Database& db) {
            return tessmoor::fetchAllTableRows<LockEvent>(db, sql::Select(LockEvent::tableDescription()));
        });
    }
    std::vector<MacSession> sessions() {
        return database->read([](db::Database& db) {
            return tessmoor::fetchAllTableRows<MacSession>(db, sql::Select(MacSession::tableDescription()));
        });
    }
};

TEST_F(AppFeatureFixture, FirstUnlockedWritesTheSessionOnlyAndARepeatDoesNothing) {
    sendAndSettle(actions::LockStateChanged{LockState::unlocked});
    EXPECT_TRUE(state().hasPublished);
    EXPECT_EQ(state().stateChangedAt, Date(kStart));
    EXPECT_EQ(state().lastSyncErrorAt, std::nullopt);
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (MacSession{"DEVICE-1::ana", "studio", "ana", "unlocked", Date(kStart), Date(kStart), "1.4 (27)"}));
    EXPECT_TRUE(events().empty());

    auto repeat = store->send(actions::LockStateChanged{LockState::unlocked});
    EXPECT_TRUE(repeat.isFinished());  // no effect at all
    EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(AppFeatureFixture, LockedTwiceGivesOneEvent) {
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    *now = kStart + 5;
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    const auto stored = events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, "locked");
    EXPECT_EQ(stored[0].occurredAt, Date(kStart));
    EXPECT_EQ(stored[0].id, "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(sessions().at(0).state, "locked");
}

TEST_F(AppFeatureFixture, FirstHeartbeatComesAfter45SecondsAndHealsTheMissingEvent) {
    store->send(actions::Task{});
    monitor.get().yield(LockState::unlocked);
    runUntil([&] { return state().hasPublished; });
    flushWrites();
    EXPECT_TRUE(events().empty());  // the first unlocked state writes no event

    clock->waitForSleepers(2);  // heartbeat and prune
    *now = kStart + 45;
    clock->advance(44s);
    main->runAll();  // the iCloud answer and the persist result may be queued; no tick yet
    EXPECT_EQ(state().lastHeartbeatAt, std::nullopt);
    clock->advance(1s);
    runUntil([&] { return state().lastHeartbeatAt.has_value(); });
    EXPECT_EQ(state().lastHeartbeatAt, Date(kStart + 45));
    flushWrites();
    const auto healed = events();
    ASSERT_EQ(healed.size(), 1u);
    EXPECT_EQ(healed[0].state, "unlocked");
    EXPECT_EQ(healed[0].occurredAt, Date(kStart));  // the time of the first publish
    EXPECT_EQ(sessions().at(0).heartbeatAt, Date(kStart + 45));

    // The next heartbeat finds the event and adds nothing.
    clock->waitForSleepers(2);
    *now = kStart + 90;
    clock->advance(45s);
    runUntil([&] { return *state().lastHeartbeatAt == Date(kStart + 90); });
    flushWrites();
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(AppFeatureFixture, HeartbeatBeforeTheFirstPublishWritesTheInitialStateAndNoEvent) {
    sendAndSettle(actions::HeartbeatTicked{});
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "unlocked");
    EXPECT_EQ(foundation::formatDateText(rows[0].updatedAt), "1970-01-01 00:00:00.000");
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(state().hasPublished);
}

TEST_F(AppFeatureFixture, PruneRunsAtOnceAndKeepsTheNewest10000) {
    database->write([](db::Database& db) {
        auto insert = db.makeStatement("INSERT INTO \"lockEvents\" (\"id\", \"occurredAt\") VALUES (?, ?)");
        for (int i = 0; i < 10001; ++i) {
            insert.reset();
            insert.bind({db::DatabaseValue("E" + std::to_string(i)),
                         db::DatabaseValue(foundation::formatDateText(Date(kStart - 1000 + i * 0.01)))});
            insert.step();
        }
        for (int i = 0; i < 3; ++i)  // older than a year before the task
            db.execute("INSERT INTO \"lockEvents\" (\"id\", \"occurredAt\") VALUES (?, ?)",
                       {db::DatabaseValue("OLD" + std::to_string(i)),
                        db::DatabaseValue(foundation::formatDateText(Date(kStart - 31536001 - i)))});
    });
    store->send(actions::Task{});
    clock->waitForSleepers(2);  // the prune sleeps only after its first pass
    EXPECT_EQ(countRows(*database, "lockEvents"), 10000);
    const auto oldest = database->read([](db::Database& db) {
        return std::get<std::string>(db.fetchOne("SELECT min(\"id\") FROM \"lockEvents\" WHERE \"id\" LIKE 'E%'")->storage());
    });
    EXPECT_EQ(oldest, "E1");  // E0, the oldest recent one, went
}

TEST_F(AppFeatureFixture, PersistResultSetsThenClearsTheSyncError) {
    *now = kStart + 7;
    sendAndSettle(actions::PersistResult{false});
    EXPECT_EQ(state().lastSyncErrorAt, Date(kStart + 7));
    sendAndSettle(actions::PersistResult{true});
    EXPECT_EQ(state().lastSyncErrorAt, std::nullopt);
}

TEST_F(AppFeatureFixture, ICloudIsCheckedSixTimesThenOnEveryAccountChange) {
    *iCloudAnswer = false;
    store->send(actions::Task{});
    for (int sleep = 1; sleep <= 5; ++sleep) {
        clock->waitForSleepers(3);  // heartbeat, prune, iCloud retry
        EXPECT_EQ(main->pendingCount(), 0u) << "no response before the sixth check";
        clock->advance(2s);
    }
    main->waitAndRunOne();
    EXPECT_EQ(iCloudChecks->load(), 6);
    EXPECT_EQ(clock->now(), foundation::Clock::Instant(10s));
    EXPECT_FALSE(state().iCloudAvailable);

    *iCloudAnswer = true;
    center->post(kAccountChangedNotification);
    main->waitAndRunOne();
    EXPECT_EQ(iCloudChecks->load(), 7);
    EXPECT_TRUE(state().iCloudAvailable);
    EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(AppFeatureFixture, ICloudAvailableAtTheThirdCheckAnswersAfterTwoSleeps) {
    *iCloudAnswer = false;
    store->send(actions::Task{});
    for (int sleep = 1; sleep <= 2; ++sleep) {
        clock->waitForSleepers(3);
        if (sleep == 2) *iCloudAnswer = true;
        clock->advance(2s);
    }
    main->waitAndRunOne();
    EXPECT_EQ(iCloudChecks->load(), 3);
    EXPECT_TRUE(state().iCloudAvailable);
}

TEST_F(AppFeatureFixture, LoginStatusRefreshMapsEveryStatus) {
    struct Case {
        LoginItemStatus status;
        bool enabled;
        bool needsApproval;
    };
    for (const Case c : {Case{LoginItemStatus::notRegistered, false, false}, Case{LoginItemStatus::enabled, true, false},
                         Case{LoginItemStatus::requiresApproval, false, true},
                         Case{LoginItemStatus::notFound, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.status));
        AppState state;
        foundation::withDependencies(
            [&](foundation::DependencyValues& v) { v.set<LoginItemClientKey>(LoginItemClient::inMemory(c.status)); },
            [&] { AppFeature().reduce(state, actions::HeartbeatTicked{}); });
        EXPECT_EQ(state.loginItemEnabled, c.enabled);
        EXPECT_EQ(state.loginItemNeedsApproval, c.needsApproval);
    }
}

TEST_F(AppFeatureFixture, ToggleRegistersTheLoginItem) {
    sendAndSettle(actions::LoginItemToggled{true});
    EXPECT_TRUE(state().loginItemEnabled);
    EXPECT_EQ(loginItem.status(), LoginItemStatus::enabled);
    sendAndSettle(actions::LoginItemToggled{false});
    EXPECT_EQ(loginItem.status(), LoginItemStatus::notRegistered);
}

TEST_F(AppFeatureFixture, HeartbeatHealIgnoresEventsOfOtherComputers) {
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    // Another computer of the same account synchronized a newer, different event.
    database->write([](db::Database& db) {
        db.execute("INSERT INTO \"lockEvents\" VALUES ('OTHER', 'laptop', 'ana', 'unlocked', ?)",
                   {db::DatabaseValue(foundation::formatDateText(Date(kStart + 30)))});
    });
    sendAndSettle(actions::HeartbeatTicked{});
    sendAndSettle(actions::HeartbeatTicked{});
    EXPECT_EQ(countRows(*database, "lockEvents"), 2);
}

TEST_F(AppFeatureFixture, AFailingEventInsertRollsBackTheSessionAndReportsFailure) {
    database->write([](db::Database& db) {
        db.execute("INSERT INTO \"lockEvents\" (\"id\") VALUES ('00000000-0000-0000-0000-000000000001')");
    });
    *now = kStart + 3;
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(state().lastSyncErrorAt, Date(kStart + 3));
}

TEST_F(AppFeatureFixture, PersistWritesLandInReduceOrder) {
    // A change and a heartbeat reduced back to back: the heartbeat's snapshot carries the
    // newer state and must be the last write, whichever effect thread runs first.
    database->write([](db::Database&) {});
    store->send(actions::LockStateChanged{LockState::locked});
    store->send(actions::HeartbeatTicked{});
    store->send(actions::LockStateChanged{LockState::sleeping});
    flushWrites();
    EXPECT_EQ(sessions().at(0).state, "sleeping");
}

}  // namespace
