#!/usr/bin/env bash
# Installs what is missing, builds the agent, and runs it in the foreground (Ctrl+C quits it
# cleanly). Without a display the agent runs headless on Qt's offscreen platform: no tray
# icon or panel; it records as long as it can follow a logind session.
#   scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# setup.sh installs only the missing packages, then configures and builds incrementally;
# the tests and benchmarks are left for scripts/test.sh.
bash scripts/setup.sh --preset default --target quorvane

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found; running the agent headless." >&2
  export QT_QPA_PLATFORM=offscreen
fi

exec build/default/app/linux/quorvane
