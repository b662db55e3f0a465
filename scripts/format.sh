#!/usr/bin/env bash
# Formats every C++ source of the repository with Debian's clang-format and the
# repository's .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; lists the files that differ and fails
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is missing (Debian package clang-format)" >&2
  exit 2
fi

# Tracked and new files alike, never what lies under build/.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard \
  -- '*.cpp' '*.h' ':!:build/**')

# With no file named, clang-format would read standard input.
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" -eq 0 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

# One clang-format for the whole list: a process per file took a minute on two cores.
if ! clang-format --style=file --dry-run --Werror "${files[@]}" 2>/dev/null; then
  echo "format.sh: these files differ from clang-format's output:" >&2
  clang-format --style=file --dry-run "${files[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/  \1/p' | sort -u >&2
  exit 1
fi
