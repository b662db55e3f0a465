/*
 * Runs bootstrapDatabase under controlled dependencies and checks what it installs: a migrated
 * database that keeps its rows across launches, and a sync engine only when the signing
 * entitlements name an iCloud container. The fixture builds a DependencyValues with a capturing
 * log sink, a chosen entitlement and optionally a sync-engine factory. It then runs the bootstrap
 * in a scope that logs to the same sink. Each test reads back the installed keys and the captured
 * log.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "AgentDatabase.h"
#include "app/core/Startup.h"
#include "app/core/SyncEngineControl.h"
#include "app/core/SystemInfo.h"
#include "platform/foundation/Logger.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tessmoor/engine/DefaultSyncEngine.h"
#include "tessmoor/testing/MockCloud.h"

using namespace quorvane;

namespace {

// A SyncControl whose erase does nothing, returned by a test factory so the test can check that it
// is the engine that gets installed.
class RecordingEngine final : public SyncControl {
public:
    void eraseLocalData(std::stop_token) override {}
};

// Start-up with a captured log and the entitlement the case asks for.
class StartupFixture : public ::testing::Test {
protected:
    // Shared by values() and bootstrap(), so everything logged during start-up can be checked
    // afterwards.
    std::shared_ptr<foundation::CaptureLogSink> log =
        std::make_shared<foundation::CaptureLogSink>();

    foundation::DependencyValues values(bool entitled,
                                        SyncEngineFactoryKey::Value factory = nullptr) {
        foundation::DependencyValues v = foundation::currentDependencies();
        v.set<foundation::LogSinkKey>(log);
        SystemInfo info = v.get<SystemInfoKey>();
        // Replaces only the entitlement lookup: the container list holds one identifier when
        // entitled and is empty otherwise, and the empty list yields the local-only path.
        info.signingEntitlements = [entitled] {
            return std::optional<nlohmann::json>(
                nlohmann::json{{"com.apple.developer.icloud-container-identifiers",
                                entitled ? nlohmann::json::array({"iCloud.com.brannoway.Quorvane"})
                                         : nlohmann::json::array()}});
        };
        v.set<SystemInfoKey>(info);
        // A null factory leaves the current one in place.
        if (factory) v.set<SyncEngineFactoryKey>(factory);
        return v;
    }

    void bootstrap(foundation::DependencyValues& v) {
        // The log sink is set both in v and in the surrounding scope, so output from code that
        // reads either one reaches the capture.
        foundation::withDependencies(
            [&](foundation::DependencyValues& scope) { scope.set<foundation::LogSinkKey>(log); },
            [&] { bootstrapDatabase(v); });
    }
};

TEST_F(StartupFixture, WithoutTheEntitlementItRunsLocalOnly) {
    auto v = values(false);
    bootstrap(v);
    EXPECT_TRUE(
        log->contains(foundation::LogLevel::info,
                      "No iCloud entitlement \u2014 running local-only, CloudKit sync disabled."));
    EXPECT_EQ(v.get<DefaultSyncEngineKey>(), nullptr);
    const auto database = v.get<tessmoor::DefaultDatabaseKey>();
    EXPECT_EQ(quorvane::testing::countRows(*database, "macSessions"),
              0);  // migrated: the table exists
    EXPECT_NE(database->path().find(".db"), std::string::npos);
}

TEST_F(StartupFixture, AFailingEngineLeavesTheDatabaseInstalledAndLogsTheError) {
    // Points XDG_DATA_HOME into the temporary directory only while the live bootstrap runs, so the
    // live database is created there.
    const std::string dataHome =
        foundation::dependency<foundation::TemporaryDirectoryKey>().string() + "/data";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    auto v = values(true);  // the live factory in a live run: no cloud service here
    // The live context picks the real engine, which fails here; the error is logged and start-up
    // goes on with no engine in either key.
    v.context = foundation::DependencyContext::live;
    bootstrap(v);
    unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(log->contains(
        foundation::LogLevel::error,
        "Failed to start CloudKit sync: CloudKit is not available on this platform."));
    EXPECT_EQ(v.get<DefaultSyncEngineKey>(), nullptr);
    EXPECT_EQ(v.get<tessmoor::DefaultSyncEngineKey>(), nullptr);
    EXPECT_EQ(quorvane::testing::countRows(*v.get<tessmoor::DefaultDatabaseKey>(), "lockEvents"),
              0);
}

TEST_F(StartupFixture, AnEntitledTestRunBuildsTheEngineOfBothTablesOnTheInMemoryCloud) {
    auto v = values(true);
    // With the mock cloud installed, the entitled run builds a real engine without any network
    // service.
    tessmoor::installMockCloud(v);
    bootstrap(v);
    const auto control =
        std::dynamic_pointer_cast<SyncEngineControl>(v.get<DefaultSyncEngineKey>());
    ASSERT_NE(control, nullptr);
    const auto& engine = control->engine();
    EXPECT_EQ(v.get<tessmoor::DefaultSyncEngineKey>(), engine);
    ASSERT_EQ(engine->tables().size(), 2u);
    EXPECT_EQ(engine->tables()[0].tableName(), "macSessions");
    EXPECT_EQ(engine->tables()[1].tableName(), "lockEvents");
    EXPECT_EQ(engine->container()->containerIdentifier(), "iCloud.com.brannoway.Quorvane");
    EXPECT_EQ(engine->defaultZone().zoneID().zoneName(), "co.fennowick.Tessmoor.defaultZone");
    EXPECT_EQ(engine->userDatabase().database(), v.get<tessmoor::DefaultDatabaseKey>());
    // The bootstrap builds the engine but leaves it stopped, and it logs nothing on this path.
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(log->entries().empty());
}

TEST_F(StartupFixture, ResetSyncEmptiesTheLockEventsAndRunsTheEngineAgain) {
    auto v = values(true);
    tessmoor::installMockCloud(v);
    bootstrap(v);
    const auto control = v.get<DefaultSyncEngineKey>();
    const auto engine = std::dynamic_pointer_cast<SyncEngineControl>(control)->engine();
    // The scope takes all of v, so the engine and the database write use the same dependencies as
    // the bootstrap.
    foundation::withDependencies(
        [&](foundation::DependencyValues& scope) { scope = v; },
        [&] {
            engine->startAndWait();
            v.get<tessmoor::DefaultDatabaseKey>()->write([](db::Database& db) {
                db.execute(R"(INSERT INTO "lockEvents" ("id") VALUES ('E1'), ('E2'))");
            });
            // Erasing must clear the local lockEvents rows and leave the engine running again, as
            // the checks below show; the default stop token never asks it to stop.
            control->eraseLocalData({});
        });
    EXPECT_EQ(quorvane::testing::countRows(*v.get<tessmoor::DefaultDatabaseKey>(), "lockEvents"),
              0);
    EXPECT_TRUE(engine->isRunning());
}

TEST_F(StartupFixture, AnEntitledStartInstallsTheEngineBuiltOnTheUserDatabase) {
    std::shared_ptr<db::DatabaseWriter> given;
    auto engine = std::make_shared<RecordingEngine>();
    // The factory records the database writer it is handed and returns the recording engine, so
    // the test can check both ends.
    auto v = values(true, [&](const std::shared_ptr<db::DatabaseWriter>& database) {
        given = database;
        return engine;
    });
    bootstrap(v);
    EXPECT_EQ(v.get<DefaultSyncEngineKey>(), engine);
    EXPECT_EQ(given, v.get<tessmoor::DefaultDatabaseKey>());
    EXPECT_TRUE(log->entries().empty());
}

TEST_F(StartupFixture, ASecondLaunchOnTheSameFileAppliesNothing) {
    const std::string dataHome =
        foundation::dependency<foundation::TemporaryDirectoryKey>().string() + "/data home";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // Two live launches on one file each add one event; the second must not throw, so
    // bootstrapping an already migrated file succeeds.
    for (int launch = 0; launch < 2; ++launch) {
        auto v = values(false);
        v.context = foundation::DependencyContext::live;
        ASSERT_NO_THROW(bootstrap(v));
        v.get<tessmoor::DefaultDatabaseKey>()->write([&](db::Database& db) {
            db.execute("INSERT INTO \"lockEvents\" (\"id\") VALUES (?)",
                       {db::DatabaseValue("E" + std::to_string(launch))});
        });
    }
    unsetenv("XDG_DATA_HOME");
    // A third launch must see both earlier events, so start-up on an existing file removes no
    // rows.
    auto v = values(false);
    v.context = foundation::DependencyContext::live;
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    bootstrap(v);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(quorvane::testing::countRows(*v.get<tessmoor::DefaultDatabaseKey>(), "lockEvents"),
              2);
}

}  // namespace
