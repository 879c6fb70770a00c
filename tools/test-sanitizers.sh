#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every
# test. The asan test preset sets the sanitizers' options and points them at
# the suppressions in tests/sanitizers/ (third-party libraries only).
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan "$@"
