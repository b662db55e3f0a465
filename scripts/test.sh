#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs the suite.
#   scripts/test.sh [--sanitizer address|thread] [extra ctest arguments, e.g. -L foundation]
# SANITIZER=address|thread in the environment does the same as the flag.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizer="${SANITIZER:-}"
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitizer) sanitizer="$2"; shift 2 ;;
    --sanitizer=*) sanitizer="${1#--sanitizer=}"; shift ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done

case "$sanitizer" in
  "") preset=default ;;
  address|asan) preset=asan ;;
  thread|tsan) preset=tsan ;;
  *) echo "test.sh: sanitizer must be address or thread" >&2; exit 2 ;;
esac

# setup.sh installs only what is missing and then builds incrementally.
bash scripts/setup.sh --preset "$preset"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Qt, libdbus and glib are not built with ThreadSanitizer; the file names only them.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan-uninstrumented.supp}"

ctest --preset "$preset" -j "$(nproc)" "${ctest_args[@]}"
