#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a short time on its committed
# corpus in fuzz/corpus/<name>/; a crash, a leak, a sanitizer report, a broken property or a slow
# input fails the run. What a run adds to the corpus stays in build/fuzz/smoke/, out of git.
# What failed is listed at the end and, one per line, in build/fuzz/smoke/failed.
# Usage: scripts/fuzz-smoke.sh [seconds per target]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"

work="build/fuzz/smoke"
rm -rf "$work"
mkdir -p "$work"
failed="$work/failed"

echo "=== fuzz: build"
if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz; }; then
    echo "the fuzz build" >"$failed"
    echo "=== fuzz: the build failed"
    exit 1
fi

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

for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "fuzz_${names[$i]} failed; its log and the input are in $work/${names[$i]}/:"
        tail -n 40 "$work/${names[$i]}/log"
        echo "fuzz_${names[$i]}  (log and input: $work/${names[$i]}/)" >>"$failed"
    fi
done
if [[ -s "$failed" ]]; then
    echo "=== fuzz: failed:"
    sed 's/^/  /' "$failed"
    exit 1
fi
echo "=== fuzz: every target ran clean"
