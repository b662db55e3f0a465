#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on its seed corpus.
#   scripts/fuzz.sh [seconds per target, default 60]
# Exits non-zero on the first finding; libFuzzer leaves the input as crash-* / leak-* /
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

# target name, checked-in seed folder
targets=("ArchiveFuzzer archive")
for entry in "${targets[@]}"; do
  read -r target seeds <<<"$entry"
  corpus="build/fuzz/corpus/$seeds"
  mkdir -p "$corpus"
  echo "Fuzzing $target for ${seconds}s"
  "build/fuzz/$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    "$corpus" "fuzz/corpus/$seeds"
done
