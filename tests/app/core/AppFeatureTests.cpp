#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "AgentDatabase.h"
#include "BoundedWait.h"
#include "app/core/AppFeature.h"
#include "app/core/Identity.h"
#include "app/core/Persistence.h"
#include "platform/arch/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Logger.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tessmoor/database/StatementOperations.h"

using namespace std::chrono_literals;
using namespace quorvane;
using foundation::Date;
using quorvane::testing::countRows;
using quorvane::testing::finishesWithin;
using quorvane::testing::holdsWithin;

namespace {

constexpr double kStart = 731315289.0;  // 2024-03-05 07:08:09 UTC
constexpr double kYear = 31536000;      // 365 days

// Erase-and-restart calls, for "Reset Sync".
class CountingSyncEngine final : public SyncControl {
public:
    void eraseLocalData(std::stop_token) override { ++erased; }
    std::atomic<int> erased{0};
};

// How many error lines start with `prefix`.
int loggedErrors(const foundation::CaptureLogSink& log, const std::string& prefix) {
    int count = 0;
    for (const auto& entry : log.entries())
        if (entry.level == foundation::LogLevel::error && entry.message.rfind(prefix, 0) == 0)
            ++count;
    return count;
}

// The agent on fakes: a test clock, a settable now, a manual main queue, an in-memory
// database, a monitor stream the test feeds, a scripted iCloud answer and an in-memory
// login item. Effects inherit these through the dependency snapshot of the test thread.
class AppFeatureFixture : public ::testing::Test {
protected:
    std::shared_ptr<foundation::ManualExecutor> main =
        std::make_shared<foundation::ManualExecutor>();
    std::shared_ptr<foundation::TestClock> clock = std::make_shared<foundation::TestClock>();
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(kStart);
    std::shared_ptr<db::DatabaseWriter> database = quorvane::testing::makeAgentDatabase();
    std::shared_ptr<arch::NotificationCenter> center = std::make_shared<arch::NotificationCenter>();
    std::shared_ptr<std::atomic<int>> iCloudChecks = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> iCloudAnswer = std::make_shared<std::atomic<bool>>(true);
    // From this check on the account reads available (0: never by count).
    std::shared_ptr<std::atomic<int>> iCloudAvailableFromCheck =
        std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<CountingSyncEngine> syncEngine = std::make_shared<CountingSyncEngine>();
    std::shared_ptr<std::atomic<int>> terminations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> terminatedOffMain =
        std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> asleepWrites = std::make_shared<std::atomic<int>>(0);
    // What the database held each time the asleep write was reported over.
    std::shared_ptr<std::vector<std::string>> newestStateWhenAsleepWritten =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<foundation::CaptureLogSink> log =
        std::make_shared<foundation::CaptureLogSink>();
    std::thread::id mainThread = std::this_thread::get_id();
    std::promise<arch::AsyncStream<LockState>::Continuation> monitorStarted;
    std::shared_future<arch::AsyncStream<LockState>::Continuation> monitor =
        monitorStarted.get_future().share();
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
            return std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.4"},
                                                      {"CFBundleVersion", "27"}};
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
        values.set<ICloudClientKey>(
            ICloudClient{[checks = iCloudChecks, answer = iCloudAnswer,
                          from = iCloudAvailableFromCheck](std::stop_token) {
                const int check = ++*checks;
                return answer->load() || (*from > 0 && check >= *from);
            }});
        values.set<DefaultSyncEngineKey>(syncEngine);
        values.set<TerminateApplicationKey>(
            [count = terminations, offMain = terminatedOffMain, thread = mainThread] {
                if (std::this_thread::get_id() != thread) *offMain = true;
                ++*count;
            });
        values.set<AsleepWrittenKey>([count = asleepWrites, seen = newestStateWhenAsleepWritten,
                                      database = database] {
            try {
                seen->push_back(database->read([](db::Database& db) {
                    const auto state = db.fetchOne(
                        "SELECT \"state\" FROM \"lockEvents\" ORDER BY \"occurredAt\" DESC LIMIT "
                        "1");
                    return state ? std::get<std::string>(state->storage()) : std::string("none");
                }));
            } catch (const std::exception& error) {
                seen->push_back(error.what());
            }
            ++*count;
        });
        values.set<foundation::LogSinkKey>(log);
        auto started = std::make_shared<std::promise<arch::AsyncStream<LockState>::Continuation>>(
            std::move(monitorStarted));
        values.set<LockMonitorClientKey>(LockMonitorClient{[started] {
            auto [stream, continuation] = arch::AsyncStream<LockState>::make();
            started->set_value(continuation);
            return std::move(stream);
        }});
        values.set<LoginItemClientKey>(loginItem);
        scope.emplace(values);
        store = std::make_unique<arch::Store<AppState, AppAction>>(
            AppFeature::initialState(true),
            [feature = AppFeature()](AppState& state, const AppAction& action) {
                return feature.reduce(state, action);
            },
            main);
    }

    void TearDown() override {
        store.reset();
        main->runAll();
    }

    const AppState& state() const { return store->state(); }

    // Waits (bounded) for a main-queue job and runs it.
    void runOne() {
        if (!holdsWithin([&] { return main->pendingCount() > 0; }))
            throw std::runtime_error("no main-queue job came");
        main->runOne();
    }

    // Runs main-queue jobs until `done` holds.
    template <class Pred>
    void runUntil(Pred done) {
        while (!done()) runOne();
    }

    // Waits (bounded) until `count` effects sleep on the test clock.
    void waitForSleepers(std::size_t count) {
        if (!finishesWithin([clock = clock, count] { clock->waitForSleepers(count); }))
            throw std::runtime_error("the effects never went to sleep");
    }

    // Sends an action, waits (bounded) for its effects and reduces what they sent.
    void sendAndSettle(const AppAction& action) {
        const arch::StoreTask task = store->send(action);
        if (!finishesWithin([task] { task.wait(); }))
            throw std::runtime_error("an effect never ended");
        main->runAll();
    }

    void insertEvent(const std::string& id, const std::string& deviceName, const std::string& state,
                     double at) {
        database->write([&](db::Database& db) {
            db.execute(
                "INSERT INTO \"lockEvents\" VALUES (?, ?, 'ana', ?, ?)",
                {db::DatabaseValue(id), db::DatabaseValue(deviceName), db::DatabaseValue(state),
                 db::DatabaseValue(foundation::formatDateText(Date(at)))});
        });
    }

    std::vector<LockEvent> events() {
        return database->read([](db::Database& db) {
            return tessmoor::fetchAllTableRows<LockEvent>(
                db, sql::Select(LockEvent::tableDescription()));
        });
    }
    std::vector<MacSession> sessions() {
        return database->read([](db::Database& db) {
            return tessmoor::fetchAllTableRows<MacSession>(
                db, sql::Select(MacSession::tableDescription()));
        });
    }
};

TEST_F(AppFeatureFixture, FirstUnlockedWritesTheSessionAndTheEventAndARepeatDoesNothing) {
    sendAndSettle(actions::LockStateChanged{LockState::unlocked});
    EXPECT_TRUE(state().hasPublished);
    EXPECT_EQ(state().stateChangedAt, Date(kStart));
    EXPECT_EQ(state().lastSyncErrorAt, std::nullopt);
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (MacSession{"DEVICE-1::ana", "studio", "ana", "unlocked", Date(kStart),
                                   Date(kStart), "1.4 (27)"}));
    // Nothing was stored yet, so the first state is news.
    EXPECT_EQ(events(), (std::vector<LockEvent>{{"00000000-0000-0000-0000-000000000001", "studio",
                                                 "ana", "unlocked", Date(kStart)}}));

    auto repeat = store->send(actions::LockStateChanged{LockState::unlocked});
    EXPECT_TRUE(repeat.isFinished());  // no effect at all
    EXPECT_EQ(main->pendingCount(), 0u);
}

// After a restart the first state is compared with what this computer and user last
// recorded: the same state adds nothing, a change made while the agent was down is
// recorded at once, and other computers' rows do not count.
TEST_F(AppFeatureFixture,
       TheFirstStateAfterALaunchIsRecordedExactlyWhenItDiffersFromTheNewestOwnEvent) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>>
            stored;  // (deviceName, state), oldest first
        LockState first;
        bool recorded;
    };
    const Case cases[] = {
        {"nothing stored, locked", {}, LockState::locked, true},
        {"killed while locked, started locked",
         {{"studio", "unlocked"}, {"studio", "locked"}},
         LockState::locked,
         false},
        {"unlocked while down", {{"studio", "locked"}}, LockState::unlocked, true},
        {"started unlocked as last recorded", {{"studio", "unlocked"}}, LockState::unlocked, false},
        {"another computer's newer row does not count",
         {{"studio", "locked"}, {"laptop", "unlocked"}},
         LockState::locked,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database = quorvane::testing::makeAgentDatabase();
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            insertEvent("OLD" + std::to_string(i), c.stored[i].first, c.stored[i].second,
                        kStart - 100 + static_cast<double>(i));
        auto values = foundation::currentDependencies();
        values.set<tessmoor::DefaultDatabaseKey>(database);
        foundation::DependencyScope launch(values);
        store = std::make_unique<arch::Store<AppState, AppAction>>(
            AppFeature::initialState(true),
            [feature = AppFeature()](AppState& state, const AppAction& action) {
                return feature.reduce(state, action);
            },
            main);
        sendAndSettle(actions::LockStateChanged{c.first});
        EXPECT_EQ(countRows(*database, "lockEvents"),
                  static_cast<std::int64_t>(c.stored.size()) + (c.recorded ? 1 : 0));
        EXPECT_EQ(sessions().at(0).state, rawValue(c.first));
        store.reset();
    }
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

TEST_F(AppFeatureFixture, FirstHeartbeatComesAfter45SecondsAndHealsALostEvent) {
    store->send(actions::Task{});
    runUntil([&] { return state().iCloudAvailable; });  // the one response of the launch check
    monitor.get().yield(LockState::unlocked);
    runUntil([&] { return state().hasPublished; });
    runOne();  // its persistResult: the write is done
    EXPECT_EQ(countRows(*database, "macSessions"), 1);
    ASSERT_EQ(events().size(), 1u);
    // The event's write is lost (as a failed write would lose it); the heartbeat heals it.
    database->write([](db::Database& db) { db.execute("DELETE FROM \"lockEvents\""); });

    waitForSleepers(2);  // heartbeat and prune
    *now = kStart + 45;
    clock->advance(44s);
    main->runAll();
    EXPECT_EQ(state().lastHeartbeatAt, std::nullopt);
    clock->advance(1s);
    runUntil([&] { return state().lastHeartbeatAt.has_value(); });
    runOne();
    EXPECT_EQ(state().lastHeartbeatAt, Date(kStart + 45));
    const auto healed = events();
    ASSERT_EQ(healed.size(), 1u);
    EXPECT_EQ(healed[0].state, "unlocked");
    EXPECT_EQ(healed[0].occurredAt, Date(kStart));  // the time of the first publish
    EXPECT_EQ(sessions().at(0).heartbeatAt, Date(kStart + 45));

    // The next heartbeat finds the event and adds nothing.
    waitForSleepers(2);
    *now = kStart + 90;
    clock->advance(45s);
    runUntil([&] { return *state().lastHeartbeatAt == Date(kStart + 90); });
    runOne();
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(state().lastSyncErrorAt, std::nullopt);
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
        auto insert =
            db.makeStatement("INSERT INTO \"lockEvents\" (\"id\", \"occurredAt\") VALUES (?, ?)");
        for (int i = 0; i < 10001; ++i) {
            insert.reset();
            insert.bind(
                {db::DatabaseValue("E" + std::to_string(i)),
                 db::DatabaseValue(foundation::formatDateText(Date(kStart - 1000 + i * 0.01)))});
            insert.step();
        }
        for (int i = 0; i < 3; ++i)  // older than a year before the task
            db.execute(
                "INSERT INTO \"lockEvents\" (\"id\", \"occurredAt\") VALUES (?, ?)",
                {db::DatabaseValue("OLD" + std::to_string(i)),
                 db::DatabaseValue(foundation::formatDateText(Date(kStart - 31536001 - i)))});
    });
    store->send(actions::Task{});
    waitForSleepers(2);  // the prune sleeps only after its first pass
    EXPECT_EQ(countRows(*database, "lockEvents"), 10000);
    const auto oldest = database->read([](db::Database& db) {
        return std::get<std::string>(
            db.fetchOne("SELECT min(\"id\") FROM \"lockEvents\" WHERE \"id\" LIKE 'E%'")
                ->storage());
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
        waitForSleepers(3);  // heartbeat, prune, iCloud retry
        EXPECT_EQ(main->pendingCount(), 0u) << "no response before the sixth check";
        clock->advance(2s);
    }
    runOne();
    EXPECT_EQ(iCloudChecks->load(), 6);
    EXPECT_EQ(clock->now(), foundation::Clock::Instant(10s));
    EXPECT_FALSE(state().iCloudAvailable);

    *iCloudAnswer = true;
    center->post(kAccountChangedNotification);
    runOne();
    EXPECT_EQ(iCloudChecks->load(), 7);
    EXPECT_TRUE(state().iCloudAvailable);
    EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(AppFeatureFixture, ICloudAvailableAtTheThirdCheckAnswersAfterTwoSleeps) {
    *iCloudAnswer = false;
    store->send(actions::Task{});
    for (int sleep = 1; sleep <= 2; ++sleep) {
        waitForSleepers(3);
        if (sleep == 2) *iCloudAnswer = true;
        clock->advance(2s);
    }
    runOne();
    EXPECT_EQ(iCloudChecks->load(), 3);
    EXPECT_TRUE(state().iCloudAvailable);
}

TEST_F(AppFeatureFixture, LoginStatusRefreshMapsEveryStatus) {
    struct Case {
        LoginItemStatus status;
        bool enabled;
        bool needsApproval;
    };
    for (const Case c : {Case{LoginItemStatus::notRegistered, false, false},
                         Case{LoginItemStatus::enabled, true, false},
                         Case{LoginItemStatus::requiresApproval, false, true},
                         Case{LoginItemStatus::notFound, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.status));
        AppState state;
        foundation::withDependencies(
            [&](foundation::DependencyValues& v) {
                v.set<LoginItemClientKey>(LoginItemClient::inMemory(c.status));
            },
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
        db.execute(
            "INSERT INTO \"lockEvents\" (\"id\") VALUES ('00000000-0000-0000-0000-000000000001')");
    });
    *now = kStart + 3;
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(state().lastSyncErrorAt, Date(kStart + 3));
}

TEST_F(AppFeatureFixture, PersistWritesLandInReduceOrder) {
    // A change and a heartbeat reduced back to back: the heartbeat's snapshot carries the
    // newer state and must be the last write, whichever effect thread runs first.
    // Holding the writer makes every effect thread queue up behind it.
    std::vector<arch::StoreTask> tasks;
    database->write([&](db::Database&) {
        tasks.push_back(store->send(actions::LockStateChanged{LockState::locked}));
        tasks.push_back(store->send(actions::HeartbeatTicked{}));
        tasks.push_back(store->send(actions::LockStateChanged{LockState::sleeping}));
    });
    for (auto& task : tasks) ASSERT_TRUE(finishesWithin([task] { task.wait(); }));
    EXPECT_EQ(sessions().at(0).state, "sleeping");
    EXPECT_EQ(sessions().at(0).updatedAt, state().stateChangedAt);
}

// The age rule reads "now" at every pass: a cutoff fixed at launch would never age out
// anything written after it.
TEST_F(AppFeatureFixture, PruneDropsEventsOlderThan365DaysBeforeEachPass) {
    insertEvent("BEFORE", "studio", "locked", kStart - kYear - 1);
    insertEvent("AFTER", "studio", "unlocked", kStart - kYear + 1);
    insertEvent("RECENT", "studio", "locked", kStart + 10);
    const auto ids = [&] {
        std::vector<std::string> stored;
        for (const auto& event : events()) stored.push_back(event.id);
        std::sort(stored.begin(), stored.end());
        return stored;
    };
    store->send(actions::Task{});
    waitForSleepers(2);  // heartbeat, prune (its first pass is over)
    EXPECT_EQ(ids(), (std::vector<std::string>{"AFTER", "RECENT"}));

    // A year on: the hourly pass measures the year from its own moment.
    *now = kStart + kYear;
    clock->advance(std::chrono::seconds(static_cast<long>(AppFeature::kPruneInterval)));
    EXPECT_TRUE(holdsWithin([&] { return ids() == std::vector<std::string>{"RECENT"}; }))
        << ids().size();
}

TEST_F(AppFeatureFixture, TaskRefreshesTheLoginItemStatusAtOnce) {
    loginItem.registerApp();
    store->send(actions::Task{});
    EXPECT_TRUE(state().loginItemEnabled);  // before any heartbeat
    EXPECT_FALSE(state().loginItemNeedsApproval);
}

TEST_F(AppFeatureFixture, ResetSyncErasesAndRestartsTheEngineOnce) {
    const AppState before = state();
    sendAndSettle(actions::ResetSyncButtonTapped{});
    EXPECT_EQ(syncEngine->erased.load(), 1);
    EXPECT_EQ(state(), before);
}

TEST_F(AppFeatureFixture, QuitEndsTheApplicationOnTheMainThread) {
    const arch::StoreTask task = store->send(actions::QuitButtonTapped{});
    ASSERT_TRUE(finishesWithin([task] { task.wait(); }));
    EXPECT_EQ(terminations->load(), 0);  // only queued for the main thread so far
    runOne();
    EXPECT_EQ(terminations->load(), 1);
    EXPECT_FALSE(terminatedOffMain->load());
}

// Without a desktop there is nothing to quit: the request is said, and the process, its
// effects and a store whose main executor runs jobs inline on the effect's own thread all
// live on (ending the process there would make that thread join itself at exit).
TEST_F(AppFeatureFixture, WithoutADesktopQuitEndsNothingAndSaysSo) {
    auto values = foundation::currentDependencies();
    values.set<TerminateApplicationKey>(TerminateApplicationKey::liveValue());
    const auto inlineExecutor = std::make_shared<foundation::InlineExecutor>();
    values.set<foundation::MainExecutorKey>(inlineExecutor);
    foundation::DependencyScope scope(values);
    auto inline_ = std::make_unique<arch::Store<AppState, AppAction>>(
        AppFeature::initialState(false),
        [feature = AppFeature()](AppState& state, const AppAction& action) {
            return feature.reduce(state, action);
        },
        inlineExecutor);
    const arch::StoreTask task = inline_->send(actions::QuitButtonTapped{});
    ASSERT_TRUE(finishesWithin([task] { task.wait(); }));
    EXPECT_TRUE(log->contains(foundation::LogLevel::error,
                              "Quit was asked for, but no application is running that could end."));
    inline_->send(actions::LockStateChanged{LockState::locked});  // still running
    EXPECT_EQ(inline_->state().lockState, LockState::locked);
    EXPECT_TRUE(finishesWithin([&] { inline_.reset(); }));
}

// An account change while the launch check sleeps between tries is not lost: the check
// subscribed before it began.
TEST_F(AppFeatureFixture, AnAccountChangeDuringTheLaunchRetriesIsAnsweredAfterThem) {
    *iCloudAnswer = false;
    *iCloudAvailableFromCheck = 7;  // the first check after the six of the launch
    store->send(actions::Task{});
    waitForSleepers(3);  // heartbeat, prune, the first retry sleep
    center->post(kAccountChangedNotification);
    for (int sleep = 1; sleep <= 5; ++sleep) {
        if (sleep > 1) waitForSleepers(3);
        clock->advance(2s);
    }
    runOne();
    EXPECT_FALSE(state().iCloudAvailable);  // the sixth check
    runOne();
    EXPECT_EQ(iCloudChecks->load(), 7);
    EXPECT_TRUE(state().iCloudAvailable);
}

// The machine is let sleep only once the asleep state is stored, and only for that state.
TEST_F(AppFeatureFixture, TheAsleepWriteIsReportedOverAfterItCommitted) {
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    EXPECT_EQ(asleepWrites->load(), 0);
    *now = kStart + 5;
    sendAndSettle(actions::LockStateChanged{LockState::sleeping});
    EXPECT_EQ(asleepWrites->load(), 1);
    EXPECT_EQ(*newestStateWhenAsleepWritten, std::vector<std::string>{"sleeping"});
    sendAndSettle(actions::HeartbeatTicked{});  // still asleep: written again
    EXPECT_EQ(asleepWrites->load(), 2);
    sendAndSettle(actions::LockStateChanged{LockState::unlocked});
    EXPECT_EQ(asleepWrites->load(), 2);
}

TEST_F(AppFeatureFixture, AFailedAsleepWriteStillLetsTheMachineSleep) {
    database->write([](db::Database& db) { db.execute("DROP TABLE \"lockEvents\""); });
    sendAndSettle(actions::LockStateChanged{LockState::sleeping});
    EXPECT_EQ(asleepWrites->load(), 1);
    EXPECT_TRUE(state().lastSyncErrorAt.has_value());
}

// Every failed write is reported to the state, but logged once per run of failures.
TEST_F(AppFeatureFixture, FailingPersistsAreLoggedOncePerRunOfFailures) {
    const auto errors = [&] { return loggedErrors(*log, "Failed to record the lock state: "); };
    database->write(
        [](db::Database& db) { db.execute("ALTER TABLE \"lockEvents\" RENAME TO \"gone\""); });
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    sendAndSettle(actions::LockStateChanged{LockState::unlocked});
    EXPECT_EQ(errors(), 1);
    EXPECT_NE(log->entries().back().message.find("lockEvents"), std::string::npos)
        << log->entries().back().message;
    database->write(
        [](db::Database& db) { db.execute("ALTER TABLE \"gone\" RENAME TO \"lockEvents\""); });
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    EXPECT_EQ(state().lastSyncErrorAt, std::nullopt);
    database->write(
        [](db::Database& db) { db.execute("ALTER TABLE \"lockEvents\" RENAME TO \"gone\""); });
    sendAndSettle(actions::LockStateChanged{LockState::unlocked});
    EXPECT_EQ(errors(), 2);
}

TEST_F(AppFeatureFixture, AFailedPruneIsLoggedWithItsCause) {
    database->write(
        [](db::Database& db) { db.execute("ALTER TABLE \"lockEvents\" RENAME TO \"gone\""); });
    store->send(actions::Task{});
    waitForSleepers(2);  // heartbeat, prune (its first pass is over)
    ASSERT_EQ(loggedErrors(*log, "Failed to prune old lock events: "), 1);
    EXPECT_NE(log->entries().back().message.find("lockEvents"), std::string::npos)
        << log->entries().back().message;
}

// Start-up has logged why nothing is recorded; the writes that fail for that cause say
// nothing more, and the state still shows them failing.
TEST_F(AppFeatureFixture, WhileNotRecordingFailedWritesAreNotLoggedAgain) {
    database->write([](db::Database& db) {
        db.execute("DROP TABLE \"lockEvents\"");
        db.execute("DROP TABLE \"macSessions\"");
    });
    store = std::make_unique<arch::Store<AppState, AppAction>>(
        AppFeature::initialState(true, "unable to open database file"),
        [feature = AppFeature()](AppState& state, const AppAction& action) {
            return feature.reduce(state, action);
        },
        main);
    store->send(actions::Task{});
    waitForSleepers(2);
    sendAndSettle(actions::LockStateChanged{LockState::locked});
    EXPECT_EQ(loggedErrors(*log, "Failed to record the lock state: "), 0);
    EXPECT_EQ(loggedErrors(*log, "Failed to prune old lock events: "), 0);
    EXPECT_TRUE(state().lastSyncErrorAt.has_value());
}

}  // namespace
