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

if [ "$check" -eq 0 ]; then
  [ ${#files[@]} -eq 0 ] || clang-format -i --style=file "${files[@]}"
  exit 0
fi

different=()
for file in ${files[@]+"${files[@]}"}; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    different+=("$file")
  fi
done
if [ ${#different[@]} -gt 0 ]; then
  echo "format.sh: these files differ from clang-format's output:" >&2
  printf '  %s\n' "${different[@]}" >&2
  exit 1
fi
