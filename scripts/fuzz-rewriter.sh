#!/usr/bin/env bash
# Builds the CREATE TABLE rewriter's libFuzzer target with clang and runs it.
#   scripts/fuzz-rewriter.sh [seconds]        (default 60)
# Fails when the fuzzer finds an input that crashes, leaks or trips a sanitizer; that input
# is kept under build/fuzz/artifacts/. The corpus grows in build/fuzz/corpus/rewriter/, and
# the seeds in fuzz/rewriter/seeds/ are read but never written.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz-rewriter.sh: clang++ is missing; scripts/setup.sh installs it" >&2
  exit 2
fi

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz --target rewriter_fuzzer

corpus=build/fuzz/corpus/rewriter
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
build/fuzz/rewriter/rewriter_fuzzer \
  -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -dict=fuzz/rewriter/rewriter.dict -artifact_prefix="$artifacts/rewriter-" \
  "$corpus" fuzz/rewriter/seeds
