#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures
# and builds: everything, or only the named targets and what they need. Works as root or
# through sudo.
#   scripts/setup.sh [--preset default|asan|tsan] [--target <target>]...
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset="$2"; shift 2 ;;
    --preset=*) preset="${1#--preset=}"; shift ;;
    --target) targets+=(--target "$2"); shift 2 ;;
    --target=*) targets+=(--target "${1#--target=}"); shift ;;
    *) echo "setup.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config mold
  libsqlite3-dev nlohmann-json3-dev libssl-dev
  qt6-base-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-dbusmock dbus xvfb xauth
  clang libclang-rt-14-dev clang-format
  sqlite3
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  # Another apt or dpkg (an unattended upgrade, a parallel job) may hold the package lock:
  # wait for it, up to ten minutes, instead of failing at once.
  apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${apt_get[@]}" update -q
  "${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset"
cmake --build --preset "$preset" ${targets[@]+"${targets[@]}"}
