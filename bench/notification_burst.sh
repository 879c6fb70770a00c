#!/usr/bin/env bash
# Runs the notification burst under Xvfb against a recording notification
# server on a private session bus.
# Usage: bench/notification_burst.sh BUILD_DIR [COUNT [--bridge-only]]
set -euo pipefail
build=${1:?build folder with bench/notification_burst}
count=${2:-1000}
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export NO_AT_BRIDGE=1 XDG_CONFIG_HOME=$(mktemp -d) XDG_DATA_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d)
dbus-run-session -- bash -c '
  /usr/bin/python3 "$1/../tests/e2e/fake_notification_server.py" "$2" > "$2.ready" &
  server=$!
  for _ in $(seq 100); do grep -q ready "$2.ready" 2>/dev/null && break; sleep 0.05; done
  status=0
  xvfb-run -a "$3/bench/notification_burst" "$4" "$2" "${@:5}" || status=$?
  kill $server; rm -f "$2.ready"
  exit $status' _ "$here" "$log" "$build" "$count" "${@:3}"
