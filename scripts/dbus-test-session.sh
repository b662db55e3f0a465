#!/usr/bin/env bash
# Runs a command on a private D-Bus that plays both the session bus and the system bus, with
# mocked desktop services on it: python3-dbusmock's logind and GNOME screensaver templates
# and a bare org.freedesktop.ScreenSaver object, and with --status-notifier-watcher a tray
# host's watcher (status_notifier_watcher.py). Other users may connect too
# (dbus-test-session.conf): a test run by the superuser can start the agent as another user.
# The command waits for the services it needs itself. Only the mocks started here are
# stopped here.
#   scripts/dbus-test-session.sh [--without-logind] [--status-notifier-watcher] COMMAND [ARGS...]
set -euo pipefail

options=()
inside=0
while [ $# -gt 0 ]; do
  case "$1" in
    --without-logind|--status-notifier-watcher) options+=("$1"); shift ;;
    --inside-private-bus) inside=1; shift ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--without-logind] [--status-notifier-watcher] COMMAND [ARGS...]" >&2
  exit 2
fi

if [ "$inside" -eq 0 ]; then
  exec dbus-run-session --config-file="$(dirname "$0")/dbus-test-session.conf" -- \
    "$0" --inside-private-bus ${options[@]+"${options[@]}"} "$@"
fi

export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
# dbusmock is installed for the system's python; another python3 may come first on PATH.
python=/usr/bin/python3

mocks=()
stop_mocks() {
  local pid
  for pid in ${mocks[@]+"${mocks[@]}"}; do kill "$pid" 2>/dev/null || true; done
  for pid in ${mocks[@]+"${mocks[@]}"}; do wait "$pid" 2>/dev/null || true; done
}
trap stop_mocks EXIT

start_mock() {
  "$python" -m dbusmock "$@" >/dev/null &
  mocks+=($!)
}

if [[ " ${options[*]-} " != *" --without-logind "* ]]; then
  start_mock --template logind
fi
start_mock --template gnome_screensaver
start_mock --session org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver org.freedesktop.ScreenSaver
if [[ " ${options[*]-} " == *" --status-notifier-watcher "* ]]; then
  start_mock --template "$(dirname "$0")/status_notifier_watcher.py"
fi

"$@"
