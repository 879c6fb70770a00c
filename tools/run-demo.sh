#!/usr/bin/env bash
# Installs what the build needs, builds, and runs Kovel against the local
# demo service (the build's service origin is on loopback).
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
cmake --preset default
cmake --build --preset default --target kovel
python3 tests/e2e/service.py --demo &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; running under Xvfb (nothing will be visible)." >&2
  xvfb-run -a build/kovel
else
  build/kovel
fi
