#!/usr/bin/env bash
# Builds and runs every test (unit and system) in the default, ASan+UBSan and TSan builds, then
# runs each fuzz target for a short time on its committed corpus (scripts/fuzz-smoke.sh). Ends with
# a summary of everything that failed, and a non-zero status when anything did.
# Usage: scripts/test.sh [preset...]   (default: default asan tsan fuzz; "fuzz" is the fuzz smoke)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan fuzz)

# Each stage says when it started (seconds since the command began), so a slow one stands out.
stage() { echo "=== $1 (at ${SECONDS} s)"; }

# One line per failure, "[preset] what failed", for the summary at the end.
failures=()

run_tests() {
    local preset="$1"
    # ctest lists the failed tests of its last run here (the presets build into build/<preset>).
    local testing="build/${preset}/Testing/Temporary"
    stage "${preset}: build"
    if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
        failures+=("[${preset}] the build")
        return
    fi
    stage "${preset}: tests"
    rm -f "${testing}/LastTestsFailed.log"
    local status=0
    ctest --preset "$preset" --timeout 600 --parallel $((2 * $(nproc))) || status=$?
    ((status)) || return 0
    if [[ ! -s "${testing}/LastTestsFailed.log" ]]; then
        failures+=("[${preset}] ctest itself (status ${status}, no test recorded as failed)")
        return
    fi
    local name
    # Lines are "<number>:<test name>".
    while IFS=: read -r _ name || [[ -n "$name" ]]; do
        failures+=("[${preset}] ${name}  (output: ${testing}/LastTest.log)")
    done <"${testing}/LastTestsFailed.log"
}

run_fuzz_smoke() {
    stage "fuzz smoke"
    local failed="build/fuzz/smoke/failed"
    bash scripts/fuzz-smoke.sh && return 0
    if [[ ! -s "$failed" ]]; then
        failures+=("[fuzz] the fuzz smoke itself (see its output above)")
        return
    fi
    local name
    while IFS= read -r name || [[ -n "$name" ]]; do
        failures+=("[fuzz] ${name}")
    done <"$failed"
}

for preset in "${presets[@]}"; do
    if [[ "$preset" == fuzz ]]; then
        run_fuzz_smoke
    else
        run_tests "$preset"
    fi
done

stage "done"
if ((${#failures[@]} == 0)); then
    echo "=== everything passed: ${presets[*]}"
    exit 0
fi
echo "=== FAILED (${#failures[@]}):"
printf '  %s\n' "${failures[@]}"
exit 1
