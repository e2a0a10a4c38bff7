#!/usr/bin/env bash
# The request round trip alone (figure 3 of docs/performance.md): the helper as a native-messaging
# host with a temporary HOME, the floor server, the floor server making the system calls the
# protocol asks for ("calls"), and the same from the helper's process shape ("shape": a second
# thread whose accept waits at most 10 s), each measured by nimbrel_bench_client. Ratios are to the
# floor.
# Usage: bench/roundtrip.sh [repetitions]   (default 5; builds the "bench" preset first)
# With BASELINE_HELPER=path/to/NimbrelHelper, that build is measured side by side as "baseline".
#
# The servers take turns within each repetition, so that a change in the machine's load falls on
# all of them alike. Latency and throughput are medians over the repetitions; the CPU time per
# request is the server's whole CPU time (user + system, all its threads, from /proc/PID/stat)
# over all repetitions divided by every request sent to it, warm-up included: the clock ticks are
# 10 ms, so one repetition alone would be too coarse.
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}

cmake --preset bench >/dev/null
cmake --build --preset bench --target NimbrelHelper nimbrel_bench_client nimbrel_floor_server \
    >/dev/null
source bench/common.sh

declare -A server_pids
servers=(helper)
start_helper helper "$helper_binary"
server_pids[helper]=${helper_pids[helper]}
if [[ -n ${BASELINE_HELPER:-} ]]; then
    servers+=(baseline)
    start_helper baseline "$BASELINE_HELPER"
    server_pids[baseline]=${helper_pids[baseline]}
fi
servers+=(shape calls floor)

# start_floor NAME [OPTION]
start_floor() {
    local socket="$scratch/$1.socket"
    "$bin/nimbrel_floor_server" "$socket" "${@:2}" &
    pids+=("$!")
    server_pids[$1]=$!
    wait_for_socket "$socket"
    sockets[$1]=$socket
}
start_floor shape --helper-shape
start_floor calls --protocol-calls
start_floor floor

ticks_per_second=$(getconf CLK_TCK)

# ratio A B: A / B with two decimals.
ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }

echo "=== 3: request round trip \"1,get-parent-pid\" (medians of $repetitions runs, servers in turn)"
for clients in 1 32; do
    per_client=$((clients == 1 ? 5000 : 300))
    declare -A p50s=() p99s=() rates=() ticks=() sent=()
    echo "load before: $(uptime)"
    for _ in $(seq "$repetitions"); do
        for server in "${servers[@]}"; do
            before=$(cpu_ticks "${server_pids[$server]}")
            read -r _ _ p50 p99 rate failures all < <("$bin/nimbrel_bench_client" \
                "${sockets[$server]}" "$clients" "$per_client")
            after=$(cpu_ticks "${server_pids[$server]}")
            [[ $failures == failures=0 ]] || echo "  $server: $failures" >&2
            p50s[$server]+=" ${p50#p50_us=}" p99s[$server]+=" ${p99#p99_us=}"
            rates[$server]+=" ${rate#throughput_rps=}"
            ticks[$server]=$((${ticks[$server]:-0} + after - before))
            sent[$server]=$((${sent[$server]:-0} + ${all#sent=}))
        done
    done
    echo "load after:  $(uptime)"
    declare -A p50=() cpu=() rps=()
    for server in "${servers[@]}"; do
        # shellcheck disable=SC2086 # the lists are blank-separated numbers
        p50[$server]=$(median ${p50s[$server]})
        # shellcheck disable=SC2086
        rps[$server]=$(median ${rates[$server]})
        cpu[$server]=$(python3 -c 'import sys; print(f"{float(sys.argv[1]) * 1e6 / float(sys.argv[2]) / float(sys.argv[3]):.1f}")' \
            "${ticks[$server]}" "$ticks_per_second" "${sent[$server]}")
        # shellcheck disable=SC2086
        printf '%-8s clients=%-2s p50_us=%s p99_us=%s throughput_rps=%s cpu_us_per_request=%s\n' \
            "$server" "$clients" "${p50[$server]}" "$(median ${p99s[$server]})" "${rps[$server]}" \
            "${cpu[$server]}"
    done
    for server in "${servers[@]}"; do
        [[ $server == floor ]] && continue
        printf '%-8s / floor, clients=%-2s p50 %s  cpu per request %s  throughput %s\n' "$server" \
            "$clients" "$(ratio "${p50[$server]}" "${p50[floor]}")" \
            "$(ratio "${cpu[$server]}" "${cpu[floor]}")" "$(ratio "${rps[$server]}" "${rps[floor]}")"
    done
    unset p50s p99s rates ticks sent p50 cpu rps
done
