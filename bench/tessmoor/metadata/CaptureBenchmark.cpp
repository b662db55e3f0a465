// The cost of the capture on the application's writes: 10,000 INSERTs, then 10,000 UPDATEs
// of a non-key column, one transaction each, into "lockEvents" with the capture installed
// and a running engine target, against the same statements into an identical table without
// triggers, in the same run, each going first in turn. The capture's time includes handing
// the queued changes to the engine's states. "capture/plain" is the ratio of the two.
//
// Two ways a write reaches the states are measured:
// - after_commit: the application's own write; the change queue hands the parked changes
//   over in a transaction of its own after the COMMIT;
// - before_commit: a UserDatabase write with the synchronizing flag bound back to false for
//   the statement (as the engine's captured statements run); the parked changes are taken
//   just before its COMMIT, saving the second transaction;
// - reused: the application's own write, with one statement prepared once and run again
//   for every transaction, as a program that keeps its statements runs it.
// The goal is "capture/plain" <= 3.0 for both INSERT and UPDATE.
//
// Beside them runs the floor: what the capture writes, as plain SQL by the same path into
// tables without triggers: the user row into "floorEvents", its metadata row into a table
// made like "tessmoor_icloud_metadata" with its indexes (inserted, or restamped by an
// UPDATE), and the parked row inserted and taken again as the hand-over takes it.
// "floor/plain" is what those writes cost against the plain write, "capture/floor" how far
// above them the capture runs.
//
// BM_HandOver: one transaction of 10,000 captured INSERTs and one of 100,000, handed over
// to the engine states after the COMMIT; "per_change_100k/10k" is the ratio of the costs
// per change, whose goal is <= 1.3 (a hand-over linear in the number of changes).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseValue.h"
#include "platform/foundation/Logger.h"
#include "tessmoor/metadata/Capture.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/metadata/UserDatabase.h"

namespace {

constexpr int kRowCount = 10'000;

// An engine state that keeps pending changes in order without duplicates, as the engine's
// does, at constant cost per change.
class PendingState final : public ck::SyncEngineStateProtocol {
public:
    std::vector<ck::PendingRecordZoneChange> pendingRecordZoneChanges() const override {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<ck::PendingDatabaseChange> pendingDatabaseChanges() const override { return {}; }
    void add(const std::vector<ck::PendingRecordZoneChange>& changes) override {
        std::lock_guard lock(mutex_);
        for (const auto& change : changes) {
            if (seen_.insert(change).second) changes_.push_back(change);
        }
    }
    void remove(const std::vector<ck::PendingRecordZoneChange>& changes) override {
        std::lock_guard lock(mutex_);
        for (const auto& change : changes) {
            if (seen_.erase(change) > 0) std::erase(changes_, change);
        }
    }
    void add(const std::vector<ck::PendingDatabaseChange>&) override {}
    void remove(const std::vector<ck::PendingDatabaseChange>&) override {}

    void clear() {
        std::lock_guard lock(mutex_);
        changes_.clear();
        seen_.clear();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return changes_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ck::PendingRecordZoneChange> changes_;
    std::unordered_set<ck::PendingRecordZoneChange> seen_;
};

class RunningTarget final : public tessmoor::ChangeQueueTarget {
public:
    ck::RecordZoneID defaultZoneID() const override { return zone; }
    void withRunningStates(
        const std::function<void(const tessmoor::RunningStates*)>& body) override {
        std::lock_guard lock(mutex_);
        body(&states);
    }

    const ck::RecordZoneID zone{"co.fennowick.Tessmoor.defaultZone"};
    std::shared_ptr<PendingState> privateState = std::make_shared<PendingState>();
    std::shared_ptr<PendingState> sharedState = std::make_shared<PendingState>();
    tessmoor::RunningStates states{privateState, sharedState};

private:
    std::recursive_mutex mutex_;
};

enum class Path { afterCommit, beforeCommit, reused };

constexpr double kGoalRatio = 3.0;

// A user database file with "lockEvents" captured and "plainEvents" not, in a directory of
// its own that goes with the object.
class Setup {
public:
    Setup() {
        directory_ = std::filesystem::temp_directory_path() /
                     ("capture_benchmark_" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        metadatabase = tessmoor::openMetadatabase((directory_ / ".User.metadata.sqlite").string(),
                                                  foundation::Logger::disabled());
        pool = std::make_shared<db::DatabasePool>((directory_ / "User.db").string());
        pool->writeWithoutTransaction([&](db::Database& db) {
            for (const char* table : {"lockEvents", "plainEvents", "floorEvents"}) {
                db.execute(std::string("CREATE TABLE \"") + table +
                           "\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"deviceName\" TEXT NOT NULL, "
                           "\"localUser\" TEXT NOT NULL, \"state\" TEXT NOT NULL, "
                           "\"occurredAt\" TEXT NOT NULL)");
            }
            db.execute("ATTACH DATABASE ? AS \"tessmoor_icloud\"",
                       {db::DatabaseValue(metadatabase->path())});
            // An attached schema starts at synchronous FULL, which in WAL mode syncs the
            // metadatabase's log at every commit; the user database runs at NORMAL.
            db.execute("PRAGMA \"tessmoor_icloud\".synchronous = NORMAL");
            createFloorTables(db);
        });
        userDatabase.emplace(pool);
        userDatabase->write([&](db::Database& db) {
            tessmoor::installCapture(
                db, {.tables = {{"lockEvents", "id", std::nullopt}}, .defaultZone = target->zone},
                target);
        });
    }
    ~Setup() {
        userDatabase.reset();
        pool.reset();
        metadatabase.reset();
        std::filesystem::remove_all(directory_);
    }

    // The floor's writes of one row, by `path`: `sql` for the user row with `values`, then
    // the metadata row of `key` inserted (or restamped when `update`), then the parked row
    // inserted and taken.
    void writeFloor(Path path, bool update, const std::string& sql,
                    const std::vector<std::vector<db::DatabaseValue>>& arguments) {
        const std::string metadata =
            update ? R"(UPDATE "tessmoor_icloud"."floor_metadata" SET "userModificationTime" = )"
                     R"("userModificationTime" + 1 WHERE "recordPrimaryKey" = ? AND )"
                     R"("recordType" = 'floorEvents')"
                   : R"(INSERT INTO "tessmoor_icloud"."floor_metadata" ("recordPrimaryKey", )"
                     R"("recordType", "zoneName", "ownerName", "userModificationTime") VALUES )"
                     R"((?, 'floorEvents', 'co.fennowick.Tessmoor.defaultZone', )"
                     R"('__defaultOwner__', 1))";
        const std::string park =
            R"(INSERT INTO "tessmoor_icloud"."floor_parked" ("pendingRecordZoneChange") )"
            R"(VALUES (zeroblob(96)))";
        const std::string take =
            R"(DELETE FROM "tessmoor_icloud"."floor_parked" WHERE rowid <= last_insert_rowid())";
        const auto keyOf = [](const std::vector<db::DatabaseValue>& values) {
            return std::vector<db::DatabaseValue>{values.back()};
        };
        if (path != Path::reused) {
            for (const auto& values : arguments) {
                pool->write([&](db::Database& db) {
                    db.execute(sql, values);
                    db.execute(metadata, keyOf(values));
                    db.execute(park);
                    db.execute(take);
                });
            }
            return;
        }
        pool->writeWithoutTransaction([&](db::Database& db) {
            auto row = db.makeStatement(sql);
            auto metadataRow = db.makeStatement(metadata);
            auto parked = db.makeStatement(park);
            auto taken = db.makeStatement(take);
            const auto run = [](db::Statement& statement) {
                while (statement.step()) {
                }
            };
            for (const auto& values : arguments) {
                db.execute("BEGIN IMMEDIATE");
                row.bind(values);
                run(row);
                metadataRow.bind(keyOf(values));
                run(metadataRow);
                run(parked);
                run(taken);
                db.execute("COMMIT");
            }
        });
    }

    // One statement in one transaction for each of `arguments`, by `path`.
    void writeEach(Path path, const std::string& sql,
                   const std::vector<std::vector<db::DatabaseValue>>& arguments) {
        if (path != Path::reused) {
            for (const auto& values : arguments) write(path, sql, values);
            return;
        }
        pool->writeWithoutTransaction([&](db::Database& db) {
            auto statement = db.makeStatement(sql);
            for (const auto& values : arguments) {
                db.execute("BEGIN IMMEDIATE");
                statement.bind(values);
                while (statement.step()) {
                }
                db.execute("COMMIT");
            }
        });
    }

    // One statement in one transaction, by `path`.
    void write(Path path, const std::string& sql, const std::vector<db::DatabaseValue>& values) {
        if (path == Path::afterCommit) {
            pool->write([&](db::Database& db) { db.execute(sql, values); });
        } else {
            userDatabase->write([&](db::Database& db) {
                tessmoor::SynchronizingChangesBinding captured(false);
                db.execute(sql, values);
            });
        }
    }

    // Empties both tables and the metadata without capturing anything.
    void reset() {
        userDatabase->write([](db::Database& db) {
            db.execute("DELETE FROM \"lockEvents\"");
            db.execute("DELETE FROM \"plainEvents\"");
            db.execute("DELETE FROM \"floorEvents\"");
            db.execute("DELETE FROM \"tessmoor_icloud\".\"floor_metadata\"");
        });
        target->privateState->clear();
    }

    std::shared_ptr<RunningTarget> target = std::make_shared<RunningTarget>();
    std::shared_ptr<db::DatabaseWriter> metadatabase;
    std::shared_ptr<db::DatabasePool> pool;
    std::optional<tessmoor::UserDatabase> userDatabase;

private:
    // The floor's tables in the metadatabase, made from the stored texts of the metadata
    // and parked tables and the metadata's indexes.
    static void createFloorTables(db::Database& db) {
        std::vector<std::string> texts;
        auto select = db.makeStatement(
            R"(SELECT "sql" FROM "tessmoor_icloud"."sqlite_schema" WHERE "tbl_name" IN )"
            R"(('tessmoor_icloud_metadata', 'tessmoor_icloud_pendingRecordZoneChanges') AND )"
            R"("sql" IS NOT NULL ORDER BY "type" DESC)");
        while (select.step())
            texts.push_back(std::get<std::string>(select.columnValue(0).storage()));
        for (auto text : texts) {
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"\"tessmoor_icloud_metadata",
                                                      "\"floor_metadata"},
                  {"\"tessmoor_icloud_pendingRecordZoneChanges\"", "\"floor_parked\""}}) {
                for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
                    text.replace(at, from.size(), to);
            }
            // The first name of each text is the one made: it goes into the metadatabase.
            text.insert(text.find("\"floor_"), "\"tessmoor_icloud\".");
            db.execute(text);
        }
    }

    std::filesystem::path directory_;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

std::string key(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0000%04X-0000-4000-8000-%012X", n & 0xffff, n);
    return text;
}

void insertRows(Setup& s, Path path, const std::string& table) {
    const std::string sql = "INSERT INTO \"" + table +
                            "\" (\"id\", \"deviceName\", \"localUser\", \"state\", "
                            "\"occurredAt\") VALUES (?, 'host', 'user', 'locked', "
                            "'2026-12-12 17:00:00.000')";
    std::vector<std::vector<db::DatabaseValue>> arguments;
    for (int n = 0; n < kRowCount; ++n) arguments.push_back({db::DatabaseValue(key(n))});
    if (table == "floorEvents") return s.writeFloor(path, false, sql, arguments);
    s.writeEach(path, sql, arguments);
}

void updateRows(Setup& s, Path path, const std::string& table, int round) {
    const std::string sql = "UPDATE \"" + table + "\" SET \"state\" = ? WHERE \"id\" = ?";
    const db::DatabaseValue state(round % 2 == 0 ? "unlocked" : "locked");
    std::vector<std::vector<db::DatabaseValue>> arguments;
    for (int n = 0; n < kRowCount; ++n) arguments.push_back({state, db::DatabaseValue(key(n))});
    if (table == "floorEvents") return s.writeFloor(path, true, sql, arguments);
    s.writeEach(path, sql, arguments);
}

void check(Setup& s, std::size_t expected) {
    if (s.target->privateState->count() != expected) {
        std::fprintf(stderr, "the capture queued %zu saves, not %zu\n",
                     s.target->privateState->count(), expected);
        std::abort();
    }
}

using Clock = std::chrono::steady_clock;

// Wall time and this thread's CPU time: every write runs on the calling thread, and on a
// loaded machine the CPU time is the steadier of the two.
struct Times {
    Clock::duration wall{};
    std::chrono::nanoseconds cpu{};
};

std::chrono::nanoseconds threadCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void report(benchmark::State& state, const Times& plain, const Times& capture, const Times& floor) {
    const auto milliseconds = [&state](auto total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    const auto ratio = [](auto a, auto b) {
        return static_cast<double>(a.count()) / static_cast<double>(b.count());
    };
    state.counters["plain_ms"] = milliseconds(plain.wall);
    state.counters["capture_ms"] = milliseconds(capture.wall);
    state.counters["floor_ms"] = milliseconds(floor.wall);
    state.counters["capture/plain"] = ratio(capture.wall, plain.wall);
    state.counters["floor/plain"] = ratio(floor.wall, plain.wall);
    state.counters["capture/floor"] = ratio(capture.wall, floor.wall);
    state.counters["plain_cpu_ms"] = milliseconds(plain.cpu);
    state.counters["capture_cpu_ms"] = milliseconds(capture.cpu);
    state.counters["cpu_capture/plain"] = ratio(capture.cpu, plain.cpu);
    state.counters["cpu_floor/plain"] = ratio(floor.cpu, plain.cpu);
    state.counters["goal_3.0x_met"] = state.counters["capture/plain"] <= kGoalRatio ? 1 : 0;
}

// The three writers of one measurement.
struct Measured {
    Times plain, capture, floor;
    // Which one runs first this time; each goes first in turn.
    int first = 0;
};

// Times `run(table)` for the three tables in every iteration, in rotating order.
template <class Run>
void rotate(Run&& run, Measured& measured) {
    const std::pair<const char*, Times*> writers[] = {{"plainEvents", &measured.plain},
                                                      {"lockEvents", &measured.capture},
                                                      {"floorEvents", &measured.floor}};
    for (int turn = 0; turn < 3; ++turn) {
        const auto& [table, times] = writers[(measured.first + turn) % 3];
        const auto start = Clock::now();
        const auto startCPU = threadCPUTime();
        run(table);
        times->cpu += threadCPUTime() - startCPU;
        times->wall += Clock::now() - start;
    }
    measured.first = (measured.first + 1) % 3;
}

void BM_Insert(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    auto& s = setup();
    Measured measured;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
        rotate([&](const std::string& table) { insertRows(s, path, table); }, measured);
        check(s, kRowCount);
    }
    report(state, measured.plain, measured.capture, measured.floor);
}

void BM_Update(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    auto& s = setup();
    s.reset();
    insertRows(s, path, "plainEvents");
    insertRows(s, path, "lockEvents");
    insertRows(s, path, "floorEvents");
    Measured measured;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.target->privateState->clear();
        state.ResumeTiming();
        rotate([&](const std::string& table) { updateRows(s, path, table, round); }, measured);
        check(s, kRowCount);
        ++round;
    }
    report(state, measured.plain, measured.capture, measured.floor);
}

// `count` captured INSERTs in one transaction, handed over after its COMMIT.
Clock::duration handOver(Setup& s, int count) {
    s.reset();
    const std::string sql = R"(INSERT INTO "lockEvents" VALUES (?, 'host', 'user', 'locked', )"
                            R"('2026-12-12 17:00:00.000'))";
    const auto start = Clock::now();
    s.pool->write([&](db::Database& db) {
        auto insert = db.makeStatement(sql);
        for (int n = 0; n < count; ++n) {
            insert.bind({db::DatabaseValue(key(n))});
            while (insert.step()) {
            }
        }
    });
    const auto elapsed = Clock::now() - start;
    check(s, static_cast<std::size_t>(count));
    return elapsed;
}

void BM_HandOver(benchmark::State& state) {
    auto& s = setup();
    Clock::duration small{}, large{};
    for (auto _ : state) {
        small += handOver(s, kRowCount);
        large += handOver(s, 10 * kRowCount);
    }
    const auto perChange = [&](Clock::duration total, int count) {
        return std::chrono::duration<double, std::micro>(total).count() /
               static_cast<double>(state.iterations()) / count;
    };
    const double small_us = perChange(small, kRowCount);
    const double large_us = perChange(large, 10 * kRowCount);
    state.counters["us_per_change_10k"] = small_us;
    state.counters["us_per_change_100k"] = large_us;
    state.counters["per_change_100k/10k"] = large_us / small_us;
    state.counters["goal_1.3x_met"] = large_us / small_us <= 1.3 ? 1 : 0;
}

BENCHMARK(BM_Insert)
    ->ArgName("path")
    ->Arg(static_cast<int>(Path::afterCommit))
    ->Arg(static_cast<int>(Path::beforeCommit))
    ->Arg(static_cast<int>(Path::reused))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Update)
    ->ArgName("path")
    ->Arg(static_cast<int>(Path::afterCommit))
    ->Arg(static_cast<int>(Path::beforeCommit))
    ->Arg(static_cast<int>(Path::reused))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_HandOver)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
