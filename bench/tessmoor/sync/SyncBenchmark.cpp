// What synchronization costs the agent, each against a baseline measured in the same run, in
// alternating order:
//
// - persist: the agent's persist transaction (session upsert, then the event insert for a
//   change or the heal for a heartbeat) on a database whose engine runs, against the same
//   transaction on an identical database without an engine. "with/without" is the ratio of
//   the medians; the goal is <= 2.5.
// - batch: the outgoing batch of 1,000 pending saves of "lockEvents", the record provider
//   building every record (metadata read, row read, record coding, the check for a newer
//   server record), against a raw SELECT of the same 1,000 rows. Rows never sent (new) and
//   rows sent once and edited since (synced, so each record starts from its stored server
//   copy) are measured apart. The goal is "batch_rate/raw_rate" >= 0.03.
// - send: sending 10,000 and 100,000 pending saves of new events to the in-memory cloud;
//   "per_change_100k/10k" is the ratio of the costs per change, whose goal is <= 1.3.
// - catch_up: the catch-up a start runs once the account is available, on 10,000 rows that
//   are all in step with the server, against a raw SELECT of those rows, while another thread
//   makes small application writes and notes the longest any of them waited. The goals are
//   "catch_up/raw" <= 10 and "longest_write_ms" <= 50.
//
// Every engine runs on the in-memory cloud. A measured step that did not do its work (a
// batch short of records, a catch-up that queued something) stops the program: a step that
// silently did nothing would otherwise look fast.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/AgentRecords.h"
#include "app/core/Persistence.h"
#include "platform/cloudkit/RecordZoneChangeBatch.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Dependencies.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/OutgoingBatch.h"
#include "tessmoor/testing/MockCloud.h"
#include "tessmoor/testing/MockSyncEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvane::LockEvent;
using quorvane::MacSession;

constexpr int kBatchSize = 1'000;
constexpr int kCatchUpRows = 10'000;
constexpr double kPersistGoalRatio = 2.5;
constexpr double kBatchGoalRatio = 0.03;
constexpr double kPerChangeGoalRatio = 1.3;
constexpr double kCatchUpGoalRatio = 10;
constexpr double kLongestWriteGoalMilliseconds = 50;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "sync_benchmark: %s\n", message.c_str());
    std::abort();
}

std::filesystem::path benchmarkDirectory() {
    static const std::filesystem::path path = [] {
        const char* directory = std::getenv("TMPDIR");
        auto made = std::filesystem::path(directory ? directory : "/tmp") /
                    ("sync_benchmark_" + std::to_string(::getpid()));
        std::filesystem::remove_all(made);
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

// A database file with the agent's tables, made as the agent makes them.
std::shared_ptr<db::DatabasePool> agentDatabase(const std::string& name) {
    auto pool = std::make_shared<db::DatabasePool>((benchmarkDirectory() / name).string());
    db::DatabaseMigrator migrator;
    quorvane::registerAgentMigrations(migrator);
    migrator.migrate(*pool);
    return pool;
}

// The agent's engine over `database`, running on the in-memory cloud.
std::shared_ptr<tessmoor::SyncEngine> runningEngine(
    const std::shared_ptr<db::DatabasePool>& database) {
    auto engine = tessmoor::SyncEngine::make(
        tessmoor::SyncEngine::Options{.database = database,
                                      .tables = {tessmoor::synchronizedTable<MacSession>(),
                                                 tessmoor::synchronizedTable<LockEvent>()},
                                      .startImmediately = false});
    engine->startAndWait();
    return engine;
}

std::shared_ptr<tessmoor::MockSyncEngine> privateEngine(const tessmoor::SyncEngine& engine) {
    return std::dynamic_pointer_cast<tessmoor::MockSyncEngine>(engine.syncEngines().privateEngine);
}

std::size_t pendingCount(const tessmoor::SyncEngine& engine) {
    return privateEngine(engine)->state()->pendingRecordZoneChanges().size();
}

std::string eventID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
    return text;
}

foundation::Date eventDate(int n) {
    return foundation::Date(788'918'400.0 + n * 45.0);
}

// Inserts `count` events, one transaction for all; captured when an engine runs on `database`.
void insertEvents(db::DatabaseWriter& database, int count) {
    database.write([&](db::Database& db) {
        auto insert = db.makeStatement(
            R"(INSERT INTO "lockEvents" VALUES (?, 'studio', 'ana', 'locked', ?))");
        for (int n = 0; n < count; ++n) {
            insert.reset();
            insert.bind({db::DatabaseValue(eventID(n)),
                         db::DatabaseValue(foundation::formatDateText(eventDate(n)))});
            while (insert.step()) {
            }
        }
    });
}

// Sends until nothing is pending; every record then has its server copy.
void sendAll(tessmoor::SyncEngine& engine) {
    engine.sendChanges();
    if (pendingCount(engine) != 0) fail("a send left changes pending");
}

// Reads every column of every row of "lockEvents", as a program that only wants the rows
// would; gives the number of rows.
int rawSelect(db::DatabaseWriter& database) {
    return database.read([](db::Database& db) {
        auto select = db.makeStatement(
            R"(SELECT "id", "deviceName", "localUser", "state", "occurredAt" FROM "lockEvents")");
        int rows = 0;
        std::size_t bytes = 0;
        while (select.step()) {
            for (int column = 0; column < 5; ++column) {
                const auto value = select.columnValue(column);
                if (const auto* text = std::get_if<std::string>(&value.storage()))
                    bytes += text->size();
            }
            ++rows;
        }
        benchmark::DoNotOptimize(bytes);
        return rows;
    });
}

double microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---- persist -----------------------------------------------------------------------------

struct PersistSetup {
    std::shared_ptr<db::DatabasePool> synced = agentDatabase("persist-synced.db");
    std::shared_ptr<db::DatabasePool> plain = agentDatabase("persist-plain.db");
    std::shared_ptr<tessmoor::SyncEngine> engine = runningEngine(synced);
};

PersistSetup& persistSetup() {
    static PersistSetup setup;
    return setup;
}

void BM_Persist(benchmark::State& state) {
    const auto code = static_cast<quorvane::ChangeCode>(state.range(0));
    auto& s = persistSetup();
    std::vector<double> with, without;
    bool plainFirst = true;
    // Event ids stay new across runs of this benchmark on the same databases.
    static int n = 0;
    for (auto _ : state) {
        // A change writes a new event each time; a heartbeat finds its state stored and only
        // upserts the session.
        const bool changed = code == quorvane::ChangeCode::changed;
        const std::string lockState = !changed || n % 2 == 1 ? "unlocked" : "locked";
        const MacSession session{"DEVICE-1::ana", "studio",     "ana",
                                 lockState,       eventDate(n), eventDate(n).addingTimeInterval(1),
                                 "1.4 (27)"};
        const LockEvent event{eventID(1'000'000 + n), "studio", "ana", lockState, eventDate(n)};
        for (int turn = 0; turn < 2; ++turn) {
            const bool plain = (turn == 0) == plainFirst;
            auto& database = plain ? *s.plain : *s.synced;
            const auto start = Clock::now();
            database.write([&](db::Database& db) {
                quorvane::writeSnapshot(db, session, code, event, /*hasPublished=*/true);
            });
            const double elapsed = microseconds(Clock::now() - start);
            (plain ? without : with).push_back(elapsed);
        }
        state.SetIterationTime(with.back() / 1e6);
        plainFirst = !plainFirst;
        ++n;
    }
    if (pendingCount(*s.engine) == 0) fail("the persist queued nothing for the engine");
    privateEngine(*s.engine)->mockState()->removePendingChanges();
    const double withMedian = median(with);
    const double withoutMedian = median(without);
    state.counters["with_median_us"] = withMedian;
    state.counters["without_median_us"] = withoutMedian;
    state.counters["with/without"] = withMedian / withoutMedian;
    state.counters["goal_2.5x_met"] = withMedian / withoutMedian <= kPersistGoalRatio ? 1 : 0;
}

// Each iteration times `measured` and the raw baseline once, alternating which goes first so
// neither always runs on a cache the other warmed. Gives the total times of each.
template <class Raw, class Measured>
std::pair<Clock::duration, Clock::duration> alternate(benchmark::State& state, Raw raw,
                                                      Measured measured) {
    Clock::duration measuredTime{}, rawTime{};
    bool rawFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if ((turn == 0) == rawFirst) {
                raw();
                rawTime += Clock::now() - start;
            } else {
                measured();
                measuredTime += Clock::now() - start;
            }
        }
        rawFirst = !rawFirst;
    }
    return {measuredTime, rawTime};
}

// ---- batch -------------------------------------------------------------------------------

// The private engine of a running pair with the in-memory engine's database and state, whose
// batches take every pending change (the in-memory engine closes a batch at the cloud's
// request limit) and leave the pending set as it was, so that every iteration builds the
// same batch.
class WholeBatchEngine final : public tessmoor::SyncEngineProtocol {
public:
    explicit WholeBatchEngine(std::shared_ptr<tessmoor::MockSyncEngine> engine)
        : engine_(std::move(engine)) {}

    std::shared_ptr<tessmoor::CloudDatabase> database() const override {
        return engine_->database();
    }
    std::shared_ptr<ck::SyncEngineStateProtocol> state() const override { return engine_->state(); }
    void cancelOperations() override {}
    void fetchChanges(const ck::FetchChangesOptions&) override {}
    std::optional<ck::RecordZoneChangeBatch> recordZoneChangeBatch(
        std::span<const ck::PendingRecordZoneChange> pendingChanges,
        const ck::RecordZoneChangeBatch::RecordProvider& recordProvider) override {
        return ck::RecordZoneChangeBatch::build(pendingChanges, recordProvider);
    }
    void sendChanges(const ck::SendChangesOptions&) override {}

private:
    std::shared_ptr<tessmoor::MockSyncEngine> engine_;
};

enum class BatchRows { fresh, synced };

struct BatchSetup {
    explicit BatchSetup(BatchRows rows)
        : database(agentDatabase(rows == BatchRows::fresh ? "batch-new.db" : "batch-synced.db")),
          engine(runningEngine(database)) {
        insertEvents(*database, kBatchSize);
        if (rows == BatchRows::synced) {
            sendAll(*engine);
            database->write([](db::Database& db) {
                db.execute(R"(UPDATE "lockEvents" SET "state" = 'unlocked')");
            });
        }
        if (pendingCount(*engine) != kBatchSize) fail("the batch's saves are not pending");
    }

    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<tessmoor::SyncEngine> engine;
};

BatchSetup& batchSetup(BatchRows rows) {
    static BatchSetup fresh(BatchRows::fresh);
    static BatchSetup synced(BatchRows::synced);
    return rows == BatchRows::fresh ? fresh : synced;
}

void BM_Batch(benchmark::State& state) {
    auto& s = batchSetup(static_cast<BatchRows>(state.range(0)));
    WholeBatchEngine sender(privateEngine(*s.engine));
    const auto [batchTime, rawTime] = alternate(
        state,
        [&] {
            if (rawSelect(*s.database) != kBatchSize) fail("the raw SELECT missed rows");
        },
        [&] {
            const auto batch =
                tessmoor::nextRecordZoneChangeBatch(*s.engine, ck::SendChangesOptions{}, sender);
            if (!batch || batch->recordsToSave.size() != kBatchSize)
                fail("the batch is short of records");
        });
    const double iterations = static_cast<double>(state.iterations());
    state.counters["batch_ms"] = microseconds(batchTime) / 1000 / iterations;
    state.counters["raw_select_ms"] = microseconds(rawTime) / 1000 / iterations;
    state.counters["records/s"] = kBatchSize * iterations / (microseconds(batchTime) / 1e6);
    const double rateRatio =
        static_cast<double>(rawTime.count()) / static_cast<double>(batchTime.count());
    state.counters["batch_rate/raw_rate"] = rateRatio;
    state.counters["goal_0.03x_met"] = rateRatio >= kBatchGoalRatio ? 1 : 0;
}

// ---- send --------------------------------------------------------------------------------

// Microseconds per change of sending `count` pending saves of new events.
double sendPerChange(int count) {
    const auto database = agentDatabase("send-" + std::to_string(count) + ".db");
    const auto engine = runningEngine(database);
    insertEvents(*database, count);
    if (pendingCount(*engine) != static_cast<std::size_t>(count))
        fail("the saves to send are not pending");
    const auto start = Clock::now();
    sendAll(*engine);
    return microseconds(Clock::now() - start) / count;
}

void BM_Send(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small += sendPerChange(10'000);
        large += sendPerChange(100'000);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["us_per_change_10k"] = small / iterations;
    state.counters["us_per_change_100k"] = large / iterations;
    state.counters["per_change_100k/10k"] = large / small;
    state.counters["goal_1.3x_met"] = large / small <= kPerChangeGoalRatio ? 1 : 0;
}

// ---- catch-up ----------------------------------------------------------------------------

struct CatchUpSetup {
    CatchUpSetup() {
        insertEvents(*database, kCatchUpRows);
        database->write([](db::Database& db) {
            db.execute(R"(CREATE TABLE "applicationWrites" ("at" TEXT NOT NULL))");
        });
        // The first start queued every row of the new table; once sent, all are clean.
        engine->startAndWait();
        sendAll(*engine);
    }

    std::shared_ptr<db::DatabasePool> database = agentDatabase("catch-up.db");
    std::shared_ptr<tessmoor::SyncEngine> engine = tessmoor::SyncEngine::make(
        tessmoor::SyncEngine::Options{.database = database,
                                      .tables = {tessmoor::synchronizedTable<MacSession>(),
                                                 tessmoor::synchronizedTable<LockEvent>()},
                                      .startImmediately = false});
};

// Small application writes, one after another with a pause between, for as long as it
// lives; notes the longest any of them took.
class ApplicationWrites {
public:
    explicit ApplicationWrites(db::DatabaseWriter& database)
        : thread_([this, &database] {
              while (!stopped_.load()) {
                  const auto start = Clock::now();
                  database.write([](db::Database& db) {
                      db.execute(R"(INSERT INTO "applicationWrites" VALUES ('now'))");
                  });
                  longest_ = std::max(longest_, Clock::now() - start);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ApplicationWrites() { stop(); }

    Clock::duration stop() {
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
        return longest_;
    }

private:
    std::atomic<bool> stopped_{false};
    Clock::duration longest_{};
    std::thread thread_;
};

void BM_CatchUp(benchmark::State& state) {
    static CatchUpSetup s;
    ApplicationWrites writes(*s.database);
    const auto [catchUpTime, rawTime] = alternate(
        state,
        [&] {
            if (rawSelect(*s.database) != kCatchUpRows) fail("the raw SELECT missed rows");
        },
        [&] {
            // As a start runs it: the record types read, then the steps.
            const auto snapshot = s.engine->readRecordTypeSnapshot();
            tessmoor::catchUp(tessmoor::engineCatchUp(*s.engine), snapshot.stored,
                              snapshot.currentList);
            if (pendingCount(*s.engine) != 0) fail("the catch-up of clean rows queued changes");
        });
    const double iterations = static_cast<double>(state.iterations());
    state.counters["catch_up_ms"] = microseconds(catchUpTime) / 1000 / iterations;
    state.counters["raw_select_ms"] = microseconds(rawTime) / 1000 / iterations;
    const double ratio =
        static_cast<double>(catchUpTime.count()) / static_cast<double>(rawTime.count());
    const double longestWrite = microseconds(writes.stop()) / 1000;
    state.counters["catch_up/raw"] = ratio;
    state.counters["longest_write_ms"] = longestWrite;
    state.counters["goal_10x_met"] = ratio <= kCatchUpGoalRatio ? 1 : 0;
    state.counters["goal_50ms_met"] = longestWrite <= kLongestWriteGoalMilliseconds ? 1 : 0;
}

BENCHMARK(BM_Persist)
    ->ArgName("code")
    ->Arg(static_cast<int>(quorvane::ChangeCode::changed))
    ->Arg(static_cast<int>(quorvane::ChangeCode::heartbeat))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2'000);
BENCHMARK(BM_Batch)
    ->ArgName("synced")
    ->Arg(static_cast<int>(BatchRows::fresh))
    ->Arg(static_cast<int>(BatchRows::synced))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_Send)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CatchUp)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// Engines outside a live run reach the in-memory cloud, and stay stopped until started.
int main(int argc, char** argv) {
    foundation::setDependencyContext(foundation::DependencyContext::test);
    foundation::prepareDependencies(
        [](foundation::DependencyValues& values) { tessmoor::installMockCloud(values); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchmarkDirectory(), ignored);
    return 0;
}
