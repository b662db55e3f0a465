#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/MetadatabaseURL.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/exchange/CloudDevices.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

// The mac goes down without warning twice, holding saves and deletions it had not sent, a
// batch whose result never came back, and rows written behind the capture's back; the second
// time before it sent anything. Once both devices settle they hold the same rows, the mac's
// latest writes among them.
TEST_F(TwoDevices, TheMacLosesNothingToCrashes) {
    mac.write(R"(
        INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana', 'unlocked',
            '2026-12-12 09:00:00.000', '2026-12-12 09:00:00.000', '1.4.2');
        INSERT INTO "lockEvents" VALUES
            ('e1', 'studio', 'ana', 'unlocked', '2026-12-12 09:00:00.000'),
            ('e2', 'studio', 'ana', 'locked', '2026-12-12 09:10:00.000'),
            ('e3', 'studio', 'ana', 'unlocked', '2026-12-12 09:20:00.000'),
            ('e4', 'studio', 'ana', 'locked', '2026-12-12 09:30:00.000');
        INSERT INTO "lists" VALUES ('l1', 'groceries'), ('l2', 'chores');
        INSERT INTO "items" VALUES ('i1', 'l1', 'milk'), ('i2', 'l2', 'sweep'))");
    quiesce();

    // What the server acknowledged before a restart is not sent again, by the first send or a
    // second one.
    const auto acknowledged = serverTags();
    restartMac();
    mac.send();
    mac.send();
    EXPECT_EQ(serverTags(), acknowledged);

    // A batch the server takes but whose result never reaches the mac.
    mac.write(R"(
        INSERT INTO "lockEvents" VALUES ('e5', 'studio', 'ana', 'sleeping',
            '2026-12-12 09:40:00.000');
        UPDATE "macSessions" SET "state" = 'sleeping', "heartbeatAt" = '2026-12-12 09:40:00.000';
        UPDATE "lists" SET "title" = 'food' WHERE "id" = 'l1';
        DELETE FROM "lockEvents" WHERE "id" = 'e1')");
    tessmoor::sendPendingRecordZoneChanges(*mac.cloudEngine()->parentSyncEngine(), {},
                                           ck::DatabaseScope::privateDatabase);
    // Saves and deletions not sent yet, one of them of a record in that batch.
    mac.write(R"(
        UPDATE "lists" SET "title" = 'food & drink' WHERE "id" = 'l1';
        INSERT INTO "items" VALUES ('i3', 'l1', 'bread');
        DELETE FROM "lockEvents" WHERE "id" = 'e2';
        DELETE FROM "lists" WHERE "id" = 'l2')");
    writeUncaptured(R"(
        INSERT INTO "lockEvents" VALUES ('e6', 'studio', 'ana', 'unlocked',
            '2026-12-12 09:50:00.000');
        UPDATE "lockEvents" SET "state" = 'sleeping' WHERE "id" = 'e3';
        DELETE FROM "lockEvents" WHERE "id" = 'e4')");
    dropMac();
    restartMac();
    dropMac();
    restartMac();
    quiesce();
    const Rows expected{
        "items|'i1'|'l1'|'milk'",
        "items|'i3'|'l1'|'bread'",
        "lists|'l1'|'food & drink'",
        "lockEvents|'e3'|'studio'|'ana'|'sleeping'|'2026-12-12 09:20:00.000'",
        "lockEvents|'e5'|'studio'|'ana'|'sleeping'|'2026-12-12 09:40:00.000'",
        "lockEvents|'e6'|'studio'|'ana'|'unlocked'|'2026-12-12 09:50:00.000'",
        "macSessions|'studio::ana'|'studio'|'ana'|'sleeping'|'2026-12-12 09:00:00.000'|"
        "'2026-12-12 09:40:00.000'|'1.4.2'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
    // The item nobody touched went to the server once, before the crashes.
    EXPECT_EQ(serverTags().at("i1:items"), acknowledged.at("i1:items"));

    // Settled: a restart finds nothing to send, and sending twice changes nothing on the
    // server.
    const auto settled = serverTags();
    restartMac();
    EXPECT_EQ(mac.cloudEngine()->state()->pendingRecordZoneChanges(),
              std::vector<ck::PendingRecordZoneChange>{});
    mac.send();
    mac.send();
    EXPECT_EQ(serverTags(), settled);
}

// The agent's container: the writer's engine and the one here find the same metadatabase.
constexpr const char* kContainerIdentifier = "iCloud.com.brannoway.Quorvane";

// What `PRAGMA integrity_check` says of the database file at `path`, opened as it is.
std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return "cannot open: " + message;
    }
    std::string answer;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!answer.empty()) answer += "\n";
            answer += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
    } else {
        answer = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return answer;
}

// The crash writer on `databasePath`, its stdout on a pipe.
struct Writer {
    pid_t pid = -1;
    int output = -1;
};

Writer startWriter(const std::string& databasePath) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string program = QUORVANE_CRASH_WRITER;
    std::string path = databasePath;
    std::string most = "100000";
    char* const arguments[] = {program.data(), path.data(), most.data(), nullptr};
    Writer writer;
    if (posix_spawn(&writer.pid, program.c_str(), &actions, nullptr, arguments, environ) != 0) {
        writer.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    writer.output = fds[0];
    return writer;
}

// Reads the writer's lines; once `killAfter` have come, kills it, and reads the rest it had
// written before it died.
std::vector<std::string> readUntilKilled(const Writer& writer, std::size_t killAfter,
                                         bool& killed) {
    std::vector<std::string> lines;
    std::string pending;
    char buffer[4096];
    killed = false;
    for (;;) {
        const auto n = read(writer.output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (!killed && lines.size() >= killAfter) {
            kill(writer.pid, SIGKILL);
            killed = true;
        }
    }
    close(writer.output);
    return lines;
}

// The agent's persist transactions, written with the engine running and never sending, are
// killed at a seeded moment. Both files hold together, every event the writer saw committed is
// there, and an engine started on the files sends every row to a fresh cloud.
TEST(CrashedAgent, KeepsEveryCommittedEventAndSendsEachRowOnce) {
    const char* given = std::getenv("QUORVANE_CRASH_SEED");
    const std::uint32_t seed = given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                     : std::random_device{}();
    std::cout << "QUORVANE_CRASH_SEED=" << seed << std::endl;
    SCOPED_TRACE("QUORVANE_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const std::size_t killAfter = std::uniform_int_distribution<std::size_t>(1, 40)(random);

    const char* directory = std::getenv("TMPDIR");
    const std::string path =
        (std::filesystem::path(directory ? directory : "/tmp") / "Tessmoor.db").string();
    const auto writer = startWriter(path);
    ASSERT_GT(writer.pid, 0) << "the crash writer did not start";
    bool killed = false;
    const auto printed = readUntilKilled(writer, killAfter, killed);
    int status = 0;
    waitpid(writer.pid, &status, 0);
    ASSERT_TRUE(killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself after " << printed.size() << " events, status " << status;
    ASSERT_GE(printed.size(), killAfter);

    EXPECT_EQ(integrityOf(path), "ok");
    EXPECT_EQ(integrityOf(tessmoor::metadatabaseURL(path, std::string(kContainerIdentifier))),
              "ok");

    foundation::IssueCollector issues;
    foundation::DependencyScope scope([&] {
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        return values;
    }());
    const auto database = std::make_shared<db::DatabasePool>(path);
    const auto events =
        clouddevices::texts(*database, R"(SELECT "id" FROM "lockEvents" ORDER BY "id")");
    for (const auto& id : printed) {
        EXPECT_TRUE(std::binary_search(events.begin(), events.end(), id)) << id;
    }

    // The writer's cloud went with it: a fresh one gets every row, once.
    const auto engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Options{
        .database = database,
        .tables = {tessmoor::SynchronizableTable(typeid(synctest::RecordType<1>),
                                                 fetchedtest::macSessionsTable()),
                   tessmoor::SynchronizableTable(typeid(synctest::RecordType<2>),
                                                 synctest::lockEventsTable())},
        .containerIdentifier = std::string(kContainerIdentifier),
        .defaultZone = ck::RecordZone(std::string(tessmoor::kDefaultZoneName)),
    });
    engine->startAndWait();
    const auto cloud = clouddevices::privateEngine(*engine);
    cloud->sendChanges({});
    EXPECT_EQ(cloud->state()->pendingRecordZoneChanges(),
              std::vector<ck::PendingRecordZoneChange>{});

    auto expected = clouddevices::texts(*database, R"(SELECT "id" || ':lockEvents' FROM "lockEvents"
                      UNION ALL SELECT "id" || ':macSessions' FROM "macSessions")");
    std::sort(expected.begin(), expected.end());
    const auto onServer =
        cloud->mockDatabase()->withState([](const tessmoor::MockCloudDatabase::State& state) {
            std::vector<std::string> names;
            for (const auto& [zoneID, zone] : state.storage) {
                for (const auto& [recordID, stored] : zone.records)
                    names.push_back(recordID.recordName());
            }
            std::sort(names.begin(), names.end());
            return names;
        });
    EXPECT_EQ(onServer, expected);
    EXPECT_EQ(issues.messages(), std::vector<std::string>{});
    engine->stop();
}

}  // namespace
