#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on its seed corpus.
#   scripts/fuzz.sh [seconds per target, default 60]
# Exits non-zero when a target finds something; libFuzzer leaves the input as crash-* / leak-* /
# timeout-* under build/fuzz/findings. Inputs it finds interesting go to a working copy of
# the corpus under build/fuzz, never into the checked-in seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number" >&2; exit 2 ;;
esac

# clang and its fuzzer runtime come with the project's packages.
runtime="$(clang++ -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-x86_64.a"
if ! command -v clang++ >/dev/null || [ ! -f "$runtime" ]; then
  bash scripts/setup.sh
fi

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz

mkdir -p build/fuzz/findings
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# binary under build/fuzz, checked-in seed folder, extra libFuzzer options
targets=(
  "ArchiveFuzzer fuzz/corpus/archive -max_len=16384"
  "rewriter/rewriter_fuzzer fuzz/rewriter/seeds -max_len=4096 -dict=fuzz/rewriter/rewriter.dict"
  "StateSerializationFuzzer fuzz/corpus/state-serialization -max_len=262144"
)
# Each target runs on a core of its own for the whole time, as many at once as there are
# cores: the same fuzzing per target in a fraction of the wall time.
jobs="$(nproc)"
logs=build/fuzz/logs
mkdir -p "$logs"
pids=()
names=()
for entry in "${targets[@]}"; do
  read -r target seeds options <<<"$entry"
  name="$(basename "$target")"
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "Fuzzing $name for ${seconds}s"
  # shellcheck disable=SC2086 # the options are separate words
  "build/fuzz/$target" -max_total_time="$seconds" -timeout=10 $options \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$name-" \
    "$corpus" "$seeds" >"$logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done

failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
for name in "${names[@]}"; do
  echo "== $name"
  tail -n 20 "$logs/$name.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: finding in ${failed[*]}: the full output is under $logs, the input under build/fuzz/findings" >&2
  exit 1
fi
