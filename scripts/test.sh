#!/usr/bin/env bash
# Builds and runs every test (unit and system) in the default, ASan+UBSan and TSan builds, then
# runs each fuzz target for a short time on its committed corpus (scripts/fuzz-smoke.sh).
# Usage: scripts/test.sh [preset...]   (default: default asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan)

# Each stage says when it started (seconds since the command began), so a slow one stands out.
stage() { echo "=== $1 (at ${SECONDS} s)"; }

status=0
for preset in "${presets[@]}"; do
    stage "${preset}: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    stage "${preset}: tests"
    ctest --preset "$preset" --timeout 600 --parallel $((2 * $(nproc))) || status=1
done
stage "fuzz smoke"
bash scripts/fuzz-smoke.sh || status=1
stage "done"
exit $status
