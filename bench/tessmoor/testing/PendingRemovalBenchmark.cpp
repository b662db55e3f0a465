// Taking a sent batch out of an engine's pending saves: the state's bulk removal against
// erasing the changes one by one from the same ordered set (the baseline), for a table of
// n pending saves sent whole (the agent keeps 10,000 events).
#include <benchmark/benchmark.h>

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

BENCHMARK(OneByOneErase)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(StateBulkRemove)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
