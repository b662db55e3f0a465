// Taking a sent batch out of an engine's pending saves: the state's bulk removal against
// erasing the changes one by one from the same ordered set (the baseline), for a table of
// n pending saves sent whole (the agent keeps 10,000 events).
//
// BM_PendingMemory: the heap an engine state holds per pending change, for 100,000 saves of
// records named as the agent names them, each change made on its own as a hand-over decodes
// it. The goal is at most 250 bytes per change.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/foundation/OrderedSet.h"
#include "tessmoor/testing/MockSyncEngineState.h"

namespace {

std::vector<ck::PendingRecordZoneChange> saves(std::int64_t count) {
    const ck::RecordZoneID zone("co.fennowick.Tessmoor.defaultZone");
    std::vector<ck::PendingRecordZoneChange> changes;
    for (std::int64_t i = 0; i < count; ++i) {
        changes.push_back(ck::PendingRecordZoneChange::saveRecord(
            ck::RecordID(std::to_string(i) + ":lockEvents", zone)));
    }
    return changes;
}

void OneByOneErase(benchmark::State& state) {
    const auto changes = saves(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        foundation::OrderedSet<ck::PendingRecordZoneChange> pending(changes.begin(), changes.end());
        state.ResumeTiming();
        for (const auto& change : changes) pending.erase(change);
        benchmark::DoNotOptimize(pending.size());
    }
}

void StateBulkRemove(benchmark::State& state) {
    const auto changes = saves(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        tessmoor::MockSyncEngineState engineState;
        engineState.add(changes);
        state.ResumeTiming();
        engineState.remove(changes);
        benchmark::DoNotOptimize(engineState.pendingRecordZoneChanges().size());
    }
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

void BM_PendingMemory(benchmark::State& state) {
    constexpr std::size_t kCount = 100'000;
    double bytesPerChange = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto engineState = std::make_unique<tessmoor::MockSyncEngineState>();
        {
            std::vector<ck::PendingRecordZoneChange> changes;
            changes.reserve(kCount);
            char name[64];
            for (std::size_t i = 0; i < kCount; ++i) {
                std::snprintf(name, sizeof name, "%08zX-0000-4000-8000-%012zX:lockEvents", i, i);
                changes.push_back(ck::PendingRecordZoneChange::saveRecord(
                    ck::RecordID(name, ck::RecordZoneID("co.fennowick.Tessmoor.defaultZone"))));
            }
            engineState->add(changes);
        }
        bytesPerChange = static_cast<double>(heapInUse() - before) / kCount;
        benchmark::DoNotOptimize(engineState->pendingRecordZoneChanges().size());
    }
    state.counters["bytes_per_change"] = bytesPerChange;
    state.counters["goal_250_bytes_met"] = bytesPerChange <= 250 ? 1 : 0;
}

BENCHMARK(OneByOneErase)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(StateBulkRemove)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
