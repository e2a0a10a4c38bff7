#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a short time on its committed
# corpus in fuzz/corpus/<name>/; a crash, a leak, a sanitizer report, a broken property or a slow
# input fails the run. What a run adds to the corpus stays in build/fuzz/smoke/, out of git.
# Usage: scripts/fuzz-smoke.sh [seconds per target]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"

echo "=== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="build/fuzz/smoke"
rm -rf "$work"

names=()
pids=()
for corpus in fuzz/corpus/*/; do
    name="$(basename "$corpus")"
    mkdir -p "$work/$name/generated"
    echo "=== fuzz_${name}: ${seconds} s"
    "build/fuzz/fuzz/fuzz_${name}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$name/" "$work/$name/generated" "$corpus" \
        >"$work/$name/log" 2>&1 &
    names+=("$name")
    pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "fuzz_${names[$i]} failed; its log and the input are in $work/${names[$i]}/:"
        tail -n 40 "$work/${names[$i]}/log"
        status=1
    fi
done
((status)) || echo "=== fuzz: every target ran clean"
exit $status
