// Fetching 100,000 rows of a six-column table into records through the typed path
// (fetchAllTableRows: prepared fragment, cursor, row decoder, record decode) against a
// hand-written sqlite3_step loop that reads the same columns into the same structs, both on
// the same in-memory database in the same run. "typed/raw" is the ratio of their times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/StatementOperations.h"

namespace {

// Each fetch reads this many rows, and items processed counts them.
constexpr int kRowCount = 100'000;

// Fields are declared in the table's column order. decode, bindings and rawFetch all rely on that
// order.
struct Sample {
    std::string name;
    std::int64_t count = 0;
    double score = 0;
    foundation::Date recordedAt;
    foundation::UUID id;
    sql::Bytes payload;

    static const sql::TableDescription& tableDescription() {
        using sql::ColumnKind;
        // Built once on first call and returned by reference to every caller.
        static const sql::TableDescription table{
            .name = "samples",
            .schema = std::nullopt,
            .columns =
                {
                    {.name = "name", .kind = ColumnKind::text},
                    {.name = "count", .kind = ColumnKind::int64},
                    {.name = "score", .kind = ColumnKind::real},
                    {.name = "recordedAt", .kind = ColumnKind::date},
                    {.name = "id", .kind = ColumnKind::uuid},
                    {.name = "payload", .kind = ColumnKind::bytes},
                },
            .primaryKey = "id",
        };
        return table;
    }

    // Each column is decoded in turn, in declaration order. A decoder that cannot read one yields
    // an empty value.
    static Sample decode(sql::QueryDecoder& decoder) {
        auto name = decoder.decodeText();
        auto count = decoder.decodeInt64();
        auto score = decoder.decodeDouble();
        auto recordedAt = decoder.decodeDate();
        auto id = decoder.decodeUUID();
        auto payload = decoder.decodeBytes();
        sql::requireColumns(tableDescription(), name, count, score, recordedAt, id, payload);
        return {std::move(*name), *count, *score, *recordedAt, *id, std::move(*payload)};
    }

    // Values are bound in column order for the typed insert.
    std::vector<sql::QueryBinding> bindings() const {
        return {name, count, score, recordedAt, id, payload};
    }

    // Member-wise equality, used to compare the typed and raw results field by field.
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Confirms at compile time that Sample has what fetchAllTableRows and Insert need.
static_assert(sql::TableRecord<Sample>);

// For n = 3: name "sample 3", count 21, score 0.375, date 731315293.5, and 32 payload bytes of
// value 3. Payload bytes repeat every 256 rows.
Sample makeSample(int n) {
    Sample sample;
    sample.name = "sample " + std::to_string(n);
    sample.count = n * 7;
    sample.score = n * 0.125;
    sample.recordedAt = foundation::Date(731315289.0 + n * 1.5);
    sample.id = foundation::UUID::random();
    sample.payload.assign(32, static_cast<std::uint8_t>(n));
    return sample;
}

std::vector<Sample> typedFetch(db::Database& db) {
    return tessmoor::fetchAllTableRows<Sample>(db);
}

std::vector<Sample> rawFetch(db::Database& db) {
    // Uses the very SQL that the typed Select builds, so both paths read the same columns in the
    // same order (0 to 5 below).
    const std::string sql = sql::Select(Sample::tableDescription()).queryFragment().sql();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        std::abort();
    }
    std::vector<Sample> rows;
    // Any result other than a row ends the loop, whether it is the end of the rows or an error.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Sample sample;
        // Text is read before its byte count, as SQLite advises, so the count measures the UTF-8
        // text just returned.
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sample.name.assign(name, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        sample.count = sqlite3_column_int64(statement, 1);
        sample.score = sqlite3_column_double(statement, 2);
        const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        // Dates are stored as text and parsed here, as the typed decoder does for
        // ColumnKind::date.
        sample.recordedAt = foundation::parseDateText(
            std::string_view(date, static_cast<std::size_t>(sqlite3_column_bytes(statement, 3))));
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 4));
        // The parsed id is unwrapped without a check.
        sample.id = *foundation::UUID::parse(
            std::string_view(id, static_cast<std::size_t>(sqlite3_column_bytes(statement, 4))));
        const auto* payload = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 5));
        sample.payload.assign(payload, payload + sqlite3_column_bytes(statement, 5));
        rows.push_back(std::move(sample));
    }
    // Frees the statement. Each call prepares and finalizes its own, so preparation is part of the
    // raw time.
    sqlite3_finalize(statement);
    return rows;
}

// One database for every benchmark of the run, filled once.
db::DatabaseQueue& database() {
    // A function-local static, so the database is filled and checked only once, on the first
    // benchmark that asks for it.
    static const std::unique_ptr<db::DatabaseQueue> instance = [] {
        auto queue = std::make_unique<db::DatabaseQueue>();
        // All 100,000 inserts run in one write transaction.
        queue->write([](db::Database& db) {
            db.execute(
                "CREATE TABLE samples (name TEXT NOT NULL, count INTEGER NOT NULL, score REAL NOT "
                "NULL, recordedAt TEXT NOT NULL, id TEXT PRIMARY KEY NOT NULL, payload BLOB NOT "
                "NULL)");
            for (int n = 0; n < kRowCount; ++n) {
                tessmoor::executeStatement(
                    db, sql::Insert(Sample::tableDescription()).record(makeSample(n)));
            }
        });
        // Compares both fetch paths once, before any timing, so a benchmark never times a path
        // that reads rows differently.
        const bool same =
            queue->read([](db::Database& db) { return typedFetch(db) == rawFetch(db); });
        if (!same) {
            std::fprintf(stderr, "the typed and raw fetches read different rows\n");
            std::abort();
        }
        return queue;
    }();
    return *instance;
}

template <class Fetch>
void fetchRows(benchmark::State& state, Fetch fetch) {
    auto& queue = database();
    for (auto _ : state) {
        // Each iteration runs its own read transaction around one fetch, and that transaction's
        // cost counts in the time.
        auto rows = queue.read(fetch);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kRowCount);
}

void BM_RawFetch(benchmark::State& state) {
    fetchRows(state, rawFetch);
}

void BM_TypedFetch(benchmark::State& state) {
    fetchRows(state, typedFetch);
}

// Both fetches in every iteration, in alternating order, each timed on its own.
void BM_TypedOverRaw(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& queue = database();
    Clock::duration raw{}, typed{};
    bool rawFirst = true;
    for (auto _ : state) {
        // Both fetches share one read transaction, and the clock runs inside it, so neither fetch
        // pays for opening it.
        queue.read([&](db::Database& db) {
            for (int turn = 0; turn < 2; ++turn) {
                // On turn 0 the raw fetch runs when rawFirst is true. On turn 1 the other fetch
                // runs.
                const bool runRaw = (turn == 0) == rawFirst;
                const auto start = Clock::now();
                auto rows = runRaw ? rawFetch(db) : typedFetch(db);
                benchmark::DoNotOptimize(rows.data());
                (runRaw ? raw : typed) += Clock::now() - start;
            }
        });
        // Flipping each iteration gives each path the first slot half the time, so cache warmth
        // favors neither.
        rawFirst = !rawFirst;
    }
    // Total time divided by iterations: the average milliseconds of one fetch of all rows.
    const auto milliseconds = [&state](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["raw_ms"] = milliseconds(raw);
    state.counters["typed_ms"] = milliseconds(typed);
    // A ratio of totals, which equals the ratio of the per-iteration averages.
    state.counters["typed/raw"] =
        static_cast<double>(typed.count()) / static_cast<double>(raw.count());
}

BENCHMARK(BM_RawFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedFetch)->Unit(benchmark::kMillisecond);
// Runs for at least three seconds, so the alternating pairs are averaged over many iterations.
BENCHMARK(BM_TypedOverRaw)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
