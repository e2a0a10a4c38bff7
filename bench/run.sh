#!/usr/bin/env bash
# Runs every benchmark side by side with its peer in one go and prints medians of several runs.
# Usage: bench/run.sh [repetitions]   (default 5; builds the "bench" preset first)
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}

# spdlog is the peer of the logger benchmarks only, so it is installed here, not by the test command.
bench_packages=(libbenchmark-dev libspdlog-dev)
missing=()
for package in "${bench_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target NimbrelHelper nimbrel_bench_logging nimbrel_bench_config \
    nimbrel_bench_client nimbrel_floor_server nimbrel_bench_exchange
source bench/common.sh

echo "=== 1, 2: log call cost and writer throughput (medians of $repetitions runs)"
"$bin/nimbrel_bench_logging" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -vE "_(mean|stddev|cv) |^-|^$"

echo "=== 4: configuration reload, 1,000 deny patterns + 1,000 component lines"
"$bin/nimbrel_bench_config" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -vE "_(mean|stddev|cv) |^-|^$"

# Each run starts its own helper as a native-messaging host (its socket path carries the helper's
# pid) with its own HOME and configuration cache, and ends it by closing its input.
echo "=== 4: native-messaging exchange \"1,get-activetab-url\", extension answering at once (medians of $repetitions runs)"
for mode in empty unchanged changed missing; do
    exchanges=$([[ $mode == changed ]] && echo 2000 || echo 5000)
    p50s=() p99s=()
    for _ in $(seq "$repetitions"); do
        read -r _ _ p50 p99 _ failures < <("$bin/nimbrel_bench_exchange" "$helper_binary" "$mode" "$exchanges")
        [[ $failures == failures=0 ]] || echo "  $mode: $failures" >&2
        p50s+=("${p50#p50_us=}") p99s+=("${p99#p99_us=}")
    done
    printf 'exchange cache=%-9s exchanges=%-4s p50_us=%s p99_us=%s\n' "$mode" "$exchanges" \
        "$(median "${p50s[@]}")" "$(median "${p99s[@]}")"
done

task_switches() {
    local total=0 value
    for status in /proc/"$1"/task/*/status; do
        for value in $(awk '/ctxt_switches/ {print $2}' "$status" 2>/dev/null); do
            total=$((total + value))
        done
    done
    echo "$total"
}

echo "=== 5: footprint of an idle helper (writing enabled), over 10 s"
start_helper idle "$helper_binary"
helper_pid=${helper_pids[idle]}
sleep 1
rss_kib=$(awk '/VmRSS/ {print $2}' "/proc/$helper_pid/status")
switches_before=$(task_switches "$helper_pid")
ticks_before=$(cpu_ticks "$helper_pid")
sleep 10
ticks=$(($(cpu_ticks "$helper_pid") - ticks_before))
switches=$(($(task_switches "$helper_pid") - switches_before))
"$bin/nimbrel_floor_server" "$scratch/floor-idle.socket" &
floor_idle_pid=$!
pids+=("$floor_idle_pid")
wait_for_socket "$scratch/floor-idle.socket"
floor_rss_kib=$(awk '/VmRSS/ {print $2}' "/proc/$floor_idle_pid/status")
echo "helper RSS ${rss_kib} KiB (floor server ${floor_rss_kib} KiB); CPU over 10 s:" \
    "$((ticks * 1000 / $(getconf CLK_TCK))) ms; wake-ups (context switches) over 10 s: ${switches}"
kill "$helper_pid" "$floor_idle_pid"

bash bench/roundtrip.sh "$repetitions"
