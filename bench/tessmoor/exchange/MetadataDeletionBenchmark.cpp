// The cost of cutting the IN list of a metadata deletion to the connection's variable
// limit: the metadata of 20,000 pending deletions deleted by deleteMetadataOfRecordIDs on a
// connection whose limit takes all 60,000 names in one statement, against the same on a
// connection limited to 999 (61 statements of at most 333 record IDs), in the same run and
// in alternating order. "chunked/single" is the ratio of the two; the seeding of the rows
// is not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/db/DatabaseQueue.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"

namespace {

constexpr int kRowCount = 20'000;
const ck::RecordZoneID kZone("co.fennowick.Tessmoor.defaultZone");

std::string key(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0000%04X-0000-4000-8000-%012X", n & 0xffff, n);
    return text;
}

struct Connection {
    explicit Connection(int variableLimit) {
        // The metadata as an engine's file holds it: every migration, not only the first.
        tessmoor::migrateMetadatabase(queue);
        queue.write([&](db::Database& db) {
            sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, variableLimit);
        });
    }

    void seed() {
        queue.write([&](db::Database& db) {
            for (int n = 0; n < kRowCount; ++n) {
                tessmoor::seedRecords(
                    db, tessmoor::SyncMetadata::Draft::of(tessmoor::SyncMetadata::make(
                            key(n), "lockEvents", kZone.zoneName(), kZone.ownerName(), std::nullopt,
                            std::nullopt, nullptr, nullptr, nullptr, 1)));
            }
        });
    }

    void deleteAll(const std::vector<ck::RecordID>& ids) {
        queue.write([&](db::Database& db) { tessmoor::deleteMetadataOfRecordIDs(db, ids); });
        const auto left = queue.read([](db::Database& db) {
            return std::get<std::int64_t>(
                db.fetchOne(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")")->storage());
        });
        if (left != 0) {
            std::fprintf(stderr, "%lld metadata rows were left\n", static_cast<long long>(left));
            std::abort();
        }
    }

    std::size_t statements() {
        return queue.write([](db::Database& db) {
            const auto size = tessmoor::inListChunkSize(db, tessmoor::kBindingsPerRecordID);
            return (kRowCount + size - 1) / size;
        });
    }

    db::DatabaseQueue queue;
};

using Clock = std::chrono::steady_clock;

void BM_DeleteMetadataOfPendingDeletions(benchmark::State& state) {
    std::vector<ck::RecordID> ids;
    for (int n = 0; n < kRowCount; ++n) ids.emplace_back(key(n) + ":lockEvents", kZone);
    Connection single(3 * kRowCount);
    Connection chunked(999);
    Clock::duration singleTime{};
    Clock::duration chunkedTime{};
    bool singleFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        single.seed();
        chunked.seed();
        state.ResumeTiming();
        for (int turn = 0; turn < 2; ++turn) {
            const bool runSingle = (turn == 0) == singleFirst;
            const auto start = Clock::now();
            (runSingle ? single : chunked).deleteAll(ids);
            (runSingle ? singleTime : chunkedTime) += Clock::now() - start;
        }
        singleFirst = !singleFirst;
    }
    const auto milliseconds = [&state](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["single_ms"] = milliseconds(singleTime);
    state.counters["chunked_ms"] = milliseconds(chunkedTime);
    state.counters["chunked/single"] =
        static_cast<double>(chunkedTime.count()) / static_cast<double>(singleTime.count());
    state.counters["single_statements"] = static_cast<double>(single.statements());
    state.counters["chunked_statements"] = static_cast<double>(chunked.statements());
}
BENCHMARK(BM_DeleteMetadataOfPendingDeletions)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
