// The cost of merging fetched records: 10,000 records of a table shaped like "macSessions"
// (seven columns, every one timed) merged through upsertFetchedRecords in one write, with
// the capture installed, against a plain prepared UPSERT of the same rows into the same table
// in a database without capture triggers, in the same run and in alternating order.
//
// Two situations are measured:
// - new: the rows and their metadata do not exist yet;
// - newer: every row exists with its stored server copy, and each record is a newer version,
//   so every record reads its metadata and row and merges the stored copy first.
//
// "merge/plain" is the ratio of the two times; "records/s" and "changes/s" (column values
// written, seven per record) are the merge's throughput, whose goal is at least 150,000
// changes/s.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Date.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/FetchedRecords.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockCloudDatabase.h"

namespace {

// One batch merges this many records, and each plain upsert writes the same number of rows.
constexpr int kRecordCount = 10'000;
// Every record sets all seven columns, so one record counts as seven changes in changes/s.
constexpr int kColumnCount = 7;
// Compared against changes/s in report. It is reported as 1 or 0.
constexpr double kGoalChangesPerSecond = 150'000;

// Both databases get this table. The two date columns are stored as TEXT here but described as
// ColumnKind::date in macSessionsTable.
const char* const kCreateTable = R"(CREATE TABLE "macSessions" (
    "id" TEXT PRIMARY KEY NOT NULL,
    "deviceName" TEXT NOT NULL DEFAULT '',
    "localUser" TEXT NOT NULL DEFAULT '',
    "state" TEXT NOT NULL DEFAULT 'unlocked',
    "updatedAt" TEXT NOT NULL DEFAULT '',
    "heartbeatAt" TEXT NOT NULL DEFAULT '',
    "helperVersion" TEXT NOT NULL DEFAULT ''))";

// On a conflict on "id", every column except "id" is overwritten with the new row's value.
const char* const kPlainUpsert =
    R"(INSERT INTO "macSessions" ("id", "deviceName", "localUser", "state", "updatedAt",
       "heartbeatAt", "helperVersion") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT("id") DO UPDATE
       SET "deviceName" = "excluded"."deviceName", "localUser" = "excluded"."localUser",
       "state" = "excluded"."state", "updatedAt" = "excluded"."updatedAt",
       "heartbeatAt" = "excluded"."heartbeatAt", "helperVersion" = "excluded"."helperVersion")";

// Carries no data. It serves only as the typeid that names the synchronizable table.
struct MacSession {};

// Must match kCreateTable's columns. Their order is the order plainRow binds them.
sql::TableDescription macSessionsTable() {
    const auto text = [](const char* name) {
        return sql::ColumnDescription{.name = name, .kind = sql::ColumnKind::text};
    };
    const auto date = [](const char* name) {
        return sql::ColumnDescription{.name = name, .kind = sql::ColumnKind::date};
    };
    return {.name = "macSessions",
            .columns = {text("id"), text("deviceName"), text("localUser"), text("state"),
                        date("updatedAt"), date("heartbeatAt"), text("helperVersion")},
            .primaryKey = "id"};
}

// For i = 42 this gives "device-42::user". The record name appends ":macSessions".
std::string key(int i) {
    return "device-" + std::to_string(i) + "::user";
}

// Version 2, row 10 gives 700000090.01. Each row differs by a thousandth of a second, and each
// version adds 45 seconds.
foundation::Date dateOf(int version, int i) {
    return foundation::Date(700'000'000.0 + version * 45.0 + i * 0.001);
}

// Version `version` of every row, as fetched records with every column timed at `version`.
std::vector<std::shared_ptr<ck::Record>> records(int version) {
    std::vector<std::shared_ptr<ck::Record>> out;
    out.reserve(kRecordCount);
    // All records go into one zone.
    const ck::RecordZoneID zone("co.fennowick.Tessmoor.defaultZone");
    for (int i = 0; i < kRecordCount; ++i) {
        auto record = ck::Record::make("macSessions", ck::RecordID(key(i) + ":macSessions", zone));
        // Every column gets its value plus a modification time equal to the version, so a higher
        // version is newer in every column.
        const auto set = [&](const char* column, ck::RecordValue value) {
            record->setEncryptedValue(column, std::move(value));
            record->setEncryptedValue(tessmoor::fieldModificationTimeKey(column),
                                      std::int64_t{version});
        };
        set("id", key(i));
        set("deviceName", "Mac " + std::to_string(i));
        set("localUser", "user");
        set("state", version % 2 == 0 ? "locked" : "unlocked");
        set("updatedAt", dateOf(version, i));
        set("heartbeatAt", dateOf(version, i));
        set("helperVersion", "1.0 (" + std::to_string(version) + ")");
        // The record-level modification time also equals the version.
        record->setEncryptedValue(std::string(tessmoor::kRecordModificationTimeKey),
                                  std::int64_t{version});
        out.push_back(std::move(record));
    }
    return out;
}

// The row of a record as the plain upsert binds it: what the merge binds for the same record.
std::vector<db::DatabaseValue> plainRow(const ck::Record& record) {
    // Binds in the order of kPlainUpsert's placeholders. Dates become text through formatDateText,
    // the form stored in the TEXT columns.
    std::vector<db::DatabaseValue> row;
    for (const char* column : {"id", "deviceName", "localUser", "state"})
        row.emplace_back(*record.encryptedValue(column)->asString());
    for (const char* column : {"updatedAt", "heartbeatAt"})
        row.emplace_back(foundation::formatDateText(*record.encryptedValue(column)->asDate()));
    row.emplace_back(*record.encryptedValue("helperVersion")->asString());
    return row;
}

// merged is the synchronized database, whose engine installs the capture. plain has no engine and
// no triggers.
struct Setup {
    std::shared_ptr<db::DatabasePool> merged;
    std::shared_ptr<db::DatabasePool> plain;
    std::shared_ptr<tessmoor::SyncEngine> engine;

    // Clears the merged rows together with their sync metadata, so the next merge finds neither.
    // The plain table is emptied too, so its upsert inserts rather than updates.
    void reset() {
        engine->userDatabase().write([](db::Database& db) {
            db.execute(R"(DELETE FROM "macSessions"; DELETE FROM "tessmoor_icloud_metadata")");
        });
        plain->write([](db::Database& db) { db.execute(R"(DELETE FROM "macSessions")"); });
    }
};

// Removes whatever an earlier run left in this fixed folder before recreating it.
std::filesystem::path benchmarkDirectory() {
    const char* directory = std::getenv("TMPDIR");
    auto path = std::filesystem::path(directory ? directory : "/tmp") / "merge_benchmark";
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// A function-local static, built once and shared by both benchmarks.
Setup& setup() {
    static Setup s = [] {
        const auto directory = benchmarkDirectory();
        Setup made;
        made.merged = std::make_shared<db::DatabasePool>((directory / "merged.sqlite").string());
        made.plain = std::make_shared<db::DatabasePool>((directory / "plain.sqlite").string());
        for (const auto& pool : {made.merged, made.plain})
            pool->write([](db::Database& db) { db.execute(kCreateTable); });
        // Mock cloud databases with an available account, so nothing leaves the process.
        auto container = tessmoor::MockCloudContainer::make(
            ck::AccountStatus::available, std::nullopt,
            std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
            std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
        made.engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Setup{
            .container = container,
            .database = made.merged,
            .tables = {tessmoor::SynchronizableTable(typeid(MacSession), macSessionsTable())},
        });
        // Installs the capture on the merged database only. The plain pool never gets it.
        made.engine->installSyncHooks();
        return made;
    }();
    return s;
}

// The whole batch merges in a single write transaction, as the plain upsert does on its side.
void merge(Setup& s, const std::vector<std::shared_ptr<ck::Record>>& batch) {
    s.engine->userDatabase().write(
        [&](db::Database& db) { tessmoor::upsertFetchedRecords(*s.engine, db, batch); });
}

void plainUpsert(Setup& s, const std::vector<std::vector<db::DatabaseValue>>& rows) {
    s.plain->write([&](db::Database& db) {
        // Prepared once per batch and rebound for each row. The empty loop steps until the
        // statement is done.
        auto statement = db.makeStatement(kPlainUpsert);
        for (const auto& row : rows) {
            statement.bind(row);
            while (statement.step()) {
            }
        }
    });
}

// Every merged row holds the batch's values: a merge that silently wrote nothing would
// otherwise look fast.
void check(Setup& s, int version) {
    // Counts rows carrying this version's helperVersion, for example "1.0 (3)" for version 3.
    const auto count = s.merged->read([&](db::Database& db) {
        return std::get<std::int64_t>(
            db.fetchOne(R"(SELECT count(*) FROM "macSessions" WHERE "helperVersion" = ?)",
                        {"1.0 (" + std::to_string(version) + ")"})
                ->storage());
    });
    if (count != kRecordCount) {
        std::fprintf(stderr, "the merge wrote %lld rows of version %d, not %d\n",
                     static_cast<long long>(count), version, kRecordCount);
        std::abort();
    }
}

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread only.
std::chrono::nanoseconds threadCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Times {
    Clock::duration wall{};
    std::chrono::nanoseconds cpu{};
};

template <class Body>
void timed(Times& times, Body&& body) {
    // The wall clock starts before the CPU clock and stops after it, so the wall interval always
    // contains the CPU interval.
    const auto start = Clock::now();
    const auto startCPU = threadCPUTime();
    body();
    times.cpu += threadCPUTime() - startCPU;
    times.wall += Clock::now() - start;
}

// For a 50 ms merge: records/s is 200,000, changes/s is 1,400,000, and the goal counter is 1.
void report(benchmark::State& state, const Times& merged, const Times& plain) {
    const double iterations = static_cast<double>(state.iterations());
    const double mergeSeconds = std::chrono::duration<double>(merged.wall).count() / iterations;
    const double plainSeconds = std::chrono::duration<double>(plain.wall).count() / iterations;
    state.counters["merge_ms"] = mergeSeconds * 1000;
    state.counters["plain_ms"] = plainSeconds * 1000;
    state.counters["records/s"] = kRecordCount / mergeSeconds;
    state.counters["changes/s"] = kRecordCount * kColumnCount / mergeSeconds;
    state.counters["goal_150k_changes/s_met"] =
        kRecordCount * kColumnCount / mergeSeconds >= kGoalChangesPerSecond ? 1 : 0;
    state.counters["merge/plain"] = mergeSeconds / plainSeconds;
    // Compares CPU totals rather than wall time, so time spent waiting (for example on disk syncs)
    // drops out of this ratio.
    state.counters["cpu_merge/plain"] =
        static_cast<double>(merged.cpu.count()) / static_cast<double>(plain.cpu.count());
}

// Merge and plain upsert of one version, in the order `mergeFirst` says.
void runBoth(Setup& s, int version, bool mergeFirst, Times& merged, Times& plain,
             benchmark::State& state) {
    // Building the records and rows is left out of the framework's timer. Times covers only the
    // bodies passed to timed.
    state.PauseTiming();
    const auto batch = records(version);
    std::vector<std::vector<db::DatabaseValue>> rows;
    rows.reserve(batch.size());
    for (const auto& record : batch) rows.push_back(plainRow(*record));
    state.ResumeTiming();
    // On turn 0 the merge runs if mergeFirst is true. On turn 1 the other one runs.
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == mergeFirst) {
            timed(merged, [&] { merge(s, batch); });
        } else {
            timed(plain, [&] { plainUpsert(s, rows); });
        }
    }
    // Runs outside both Times, so the check never counts in merge_ms or plain_ms.
    check(s, version);
}

void BM_MergeNewRecords(benchmark::State& state) {
    auto& s = setup();
    Times merged, plain;
    bool mergeFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied before every iteration, and every iteration uses version 1, so each one merges
        // rows that do not exist yet.
        s.reset();
        state.ResumeTiming();
        runBoth(s, 1, mergeFirst, merged, plain, state);
        mergeFirst = !mergeFirst;
    }
    report(state, merged, plain);
}

// Version 1 is merged and upserted once, untimed. Iterations then use versions 2, 3 and so on,
// each one newer than the stored rows.
void BM_MergeNewerVersions(benchmark::State& state) {
    auto& s = setup();
    s.reset();
    const auto first = records(1);
    std::vector<std::vector<db::DatabaseValue>> firstRows;
    for (const auto& record : first) firstRows.push_back(plainRow(*record));
    merge(s, first);
    plainUpsert(s, firstRows);
    Times merged, plain;
    bool mergeFirst = true;
    int version = 2;
    for (auto _ : state) {
        runBoth(s, version++, mergeFirst, merged, plain, state);
        mergeFirst = !mergeFirst;
    }
    report(state, merged, plain);
}

// Five fixed iterations, because each merges 10,000 records.
BENCHMARK(BM_MergeNewRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergeNewerVersions)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
