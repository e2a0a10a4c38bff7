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
bin=build/bench/bench
helper_binary=build/bench/src/service/NimbrelHelper

scratch=$(mktemp -d /tmp/nimbrel-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

wait_for_socket() {
    for _ in $(seq 500); do
        [[ -S $1 ]] && return 0
        sleep 0.01
    done
    echo "no socket at $1" >&2
    return 1
}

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

# The helper runs as a native-messaging host: its socket path carries its own pid, so it meets no
# other helper on this machine. Its standard input stays open (an ending browser would end it).
start_helper() {
    local home="$scratch/home" fifo="$scratch/stdin"
    mkdir -p "$home" "$scratch/root"
    [[ -p $fifo ]] || mkfifo "$fifo"
    exec 3<>"$fifo"
    HOME="$home" NIMBREL_LOCAL_DOMAIN_ROOT="$scratch/root" \
        "$helper_binary" chrome-extension://bench/ <"$fifo" >/dev/null 2>&1 &
    helper_pid=$!
    pids+=("$helper_pid")
    helper_socket="/tmp/nimbrel_helper_for_browser_$$_helperPID_${helper_pid}.socket"
    wait_for_socket "$helper_socket"
}

task_switches() {
    local total=0 value
    for status in /proc/"$1"/task/*/status; do
        for value in $(awk '/ctxt_switches/ {print $2}' "$status" 2>/dev/null); do
            total=$((total + value))
        done
    done
    echo "$total"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "=== 5: footprint of an idle helper (writing enabled), over 10 s"
start_helper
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

echo "=== 3: request round trip \"1,get-parent-pid\" (medians of $repetitions runs)"
floor_socket="$scratch/floor.socket"
"$bin/nimbrel_floor_server" "$floor_socket" &
pids+=("$!")
wait_for_socket "$floor_socket"
for clients in 1 32; do
    per_client=$((clients == 1 ? 5000 : 300))
    for server in helper floor; do
        socket=$helper_socket
        [[ $server == floor ]] && socket=$floor_socket
        p50s=() p99s=() rates=()
        for _ in $(seq "$repetitions"); do
            read -r _ _ p50 p99 rate failures < <("$bin/nimbrel_bench_client" "$socket" "$clients" "$per_client")
            [[ $failures == failures=0 ]] || echo "  $server: $failures" >&2
            p50s+=("${p50#p50_us=}") p99s+=("${p99#p99_us=}") rates+=("${rate#throughput_rps=}")
        done
        printf '%-6s clients=%-2s p50_us=%s p99_us=%s throughput_rps=%s\n' "$server" "$clients" \
            "$(median "${p50s[@]}")" "$(median "${p99s[@]}")" "$(median "${rates[@]}")"
    done
done
