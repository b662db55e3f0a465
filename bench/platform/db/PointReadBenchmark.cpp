// A point read by primary key, each in a read transaction of its own on a pool's reader, on
// two pools over equal files: one plain, one whose connections attach a second database as
// library users do in their connection set-up. Kept statements whose names may resolve in
// an attached schema check the shared schemas before each reuse; a read of main's tables
// should not pay that check. "attached/plain" is the ratio of their times, measured in
// alternation in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/Database.h"
#include "platform/db/DatabasePool.h"

namespace {

constexpr std::int64_t kRowCount = 10'000;

// A folder of the run's own for the database files, removed at exit.
const std::filesystem::path& benchmarkFolder() {
    static const std::filesystem::path folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/point-read-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(benchmarkFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

std::unique_ptr<db::DatabasePool> makePool(const std::string& name, bool attaching) {
    const auto folder = benchmarkFolder();
    db::Configuration configuration;
    if (attaching) {
        configuration.prepareDatabase =
            [attached = (folder / (name + "-aux.db")).string()](db::Database& db) {
                db.execute("ATTACH DATABASE ? AS aux", {db::DatabaseValue(attached)});
            };
    }
    auto pool = std::make_unique<db::DatabasePool>((folder / (name + ".db")).string(),
                                                   std::move(configuration));
    pool->write([attaching](db::Database& db) {
        db.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, value TEXT NOT NULL)");
        for (std::int64_t id = 1; id <= kRowCount; ++id) {
            db.execute("INSERT INTO items VALUES (?, ?)",
                       {db::DatabaseValue(id), db::DatabaseValue("value " + std::to_string(id))});
        }
        if (attaching) db.execute("CREATE TABLE aux.notes (id INTEGER PRIMARY KEY, note TEXT)");
    });
    return pool;
}

db::DatabasePool& plainPool() {
    static const auto pool = makePool("plain", false);
    return *pool;
}

db::DatabasePool& attachingPool() {
    static const auto pool = makePool("attaching", true);
    return *pool;
}

// One point read in a read transaction of its own.
void readOne(db::DatabasePool& pool, std::int64_t id) {
    auto value = pool.read([id](db::Database& db) {
        return db.fetchOne("SELECT value FROM items WHERE id = ?", {db::DatabaseValue(id)});
    });
    benchmark::DoNotOptimize(value);
}

std::int64_t nextID(std::int64_t id) {
    return id % kRowCount + 1;
}

void BM_PointRead(benchmark::State& state, db::DatabasePool& (*pool)()) {
    auto& database = pool();
    std::int64_t id = 1;
    for (auto _ : state) {
        readOne(database, id);
        id = nextID(id);
    }
    state.SetItemsProcessed(state.iterations());
}

// Both reads in every iteration, in alternating order, each timed on its own.
void BM_AttachedOverPlain(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& plain = plainPool();
    auto& attaching = attachingPool();
    Clock::duration plainTime{}, attachedTime{};
    bool plainFirst = true;
    std::int64_t id = 1;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool runPlain = (turn == 0) == plainFirst;
            const auto start = Clock::now();
            readOne(runPlain ? plain : attaching, id);
            (runPlain ? plainTime : attachedTime) += Clock::now() - start;
        }
        plainFirst = !plainFirst;
        id = nextID(id);
    }
    const auto microseconds = [&state](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["plain_us"] = microseconds(plainTime);
    state.counters["attached_us"] = microseconds(attachedTime);
    state.counters["attached/plain"] =
        static_cast<double>(attachedTime.count()) / static_cast<double>(plainTime.count());
}

BENCHMARK_CAPTURE(BM_PointRead, plain, plainPool)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PointRead, attached, attachingPool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AttachedOverPlain)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
