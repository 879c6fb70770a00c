#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
cmake --preset default
cmake --build --preset default
# The URL parser against the conformance table, shown in the output; in a
# world of its own, like every test.
python3 tests/world/world.py -- build/tests/unit_tests --gtest_filter='UrlConformance.*' --gtest_brief=1 |
  grep -E '^URL conformance'
ctest --preset default "$@"
