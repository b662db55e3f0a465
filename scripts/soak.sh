#!/usr/bin/env bash
# Runs many more seeds of the sync convergence test than CI does.
#   scripts/soak.sh RUNS [JOBS]
# RUNS random runs (rounded up to whole shards of the test), JOBS shards at a time (default:
# half the processors). Builds the default preset's sync test binary first. Stops starting
# shards at the first failure and prints the check that failed and its seed:
# TESSMOOR_SYNC_SEED=<seed> with the filter the failure names repeats the failing run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-}"
jobs="${2:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
case "$runs$jobs" in
  ''|*[!0-9]*) echo "usage: scripts/soak.sh RUNS [JOBS]" >&2; exit 2 ;;
esac

binary=build/default/tests/tessmoor/sync/tessmoor_sync_tests
cmake --build build/default --target tessmoor_sync_tests >/dev/null

# The test's shards, each asked for per_shard runs (a multiple of the runs that share one
# set of devices).
shards=$("$binary" --gtest_list_tests --gtest_filter='Shards/Convergence.*' | grep -c '^  ')
per_shard=50
export TESSMOOR_SYNC_RUNS_PER_SHARD="$per_shard"
units=$(( (runs + per_shard - 1) / per_shard ))

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
base=$(( (RANDOM << 15 | RANDOM) * 1000 ))
start=$(date +%s)

# Unit u runs shard u % shards of the seed group u / shards; groups never share a run's seed.
run_unit() {
  local unit="$1"
  local seed=$(( base + unit / shards * shards * per_shard ))
  local shard=$(( unit % shards ))
  if ! TESSMOOR_SYNC_SEED="$seed" "$binary" \
      --gtest_filter="Shards/Convergence.DevicesThatSettleAgree/$shard" \
      >"$logs/$unit.log" 2>&1; then
    echo "$unit" >>"$logs/failed"
  fi
}

unit=0
while [ "$unit" -lt "$units" ] && [ ! -s "$logs/failed" ]; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_unit "$unit" &
  unit=$(( unit + 1 ))
done
wait

elapsed=$(( $(date +%s) - start ))
if [ -s "$logs/failed" ]; then
  first=$(sort -n "$logs/failed" | head -1)
  echo "soak: failed after $elapsed s; first failing shard:"
  grep -E 'Failure|^check: |TESSMOOR_SYNC_SEED=.* repeats it as run' "$logs/$first.log" | head -20
  echo "repeat: TESSMOOR_SYNC_SEED=<seed above> $binary --gtest_filter='Shards/Convergence.DevicesThatSettleAgree/0'"
  exit 1
fi
echo "soak: $(( unit * per_shard )) runs passed in $elapsed s"
