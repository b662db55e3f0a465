#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent in the foreground (Ctrl+C quits it
# cleanly). Without a display the agent runs headless on Qt's offscreen platform: no tray
# icon or panel, but lock states are still recorded.
#   scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# setup.sh installs only the missing packages, then configures and builds incrementally.
bash scripts/setup.sh --preset default

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found; running the agent headless." >&2
  export QT_QPA_PLATFORM=offscreen
fi

exec build/default/app/linux/quorvane
