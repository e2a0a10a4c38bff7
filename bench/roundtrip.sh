#!/usr/bin/env bash
# The request round trip alone (figure 3 of docs/performance.md): the helper as a native-messaging
# host with a temporary HOME, and the floor server, each measured by nimbrel_bench_client in turn.
# Usage: bench/roundtrip.sh [repetitions]   (default 5; builds the "bench" preset first)
# With BASELINE_HELPER=path/to/NimbrelHelper, that build is measured side by side as "baseline".
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}

cmake --preset bench >/dev/null
cmake --build --preset bench --target NimbrelHelper nimbrel_bench_client nimbrel_floor_server \
    >/dev/null
source bench/common.sh

servers=(helper)
start_helper helper "$helper_binary"
if [[ -n ${BASELINE_HELPER:-} ]]; then
    servers+=(baseline)
    start_helper baseline "$BASELINE_HELPER"
fi
servers+=(floor)

floor_socket="$scratch/floor.socket"
"$bin/nimbrel_floor_server" "$floor_socket" &
pids+=("$!")
wait_for_socket "$floor_socket"
sockets[floor]=$floor_socket

echo "=== 3: request round trip \"1,get-parent-pid\" (medians of $repetitions runs)"
for clients in 1 32; do
    per_client=$((clients == 1 ? 5000 : 300))
    for server in "${servers[@]}"; do
        socket=${sockets[$server]}
        p50s=() p99s=() rates=()
        for _ in $(seq "$repetitions"); do
            read -r _ _ p50 p99 rate failures < <("$bin/nimbrel_bench_client" "$socket" "$clients" "$per_client")
            [[ $failures == failures=0 ]] || echo "  $server: $failures" >&2
            p50s+=("${p50#p50_us=}") p99s+=("${p99#p99_us=}") rates+=("${rate#throughput_rps=}")
        done
        printf '%-8s clients=%-2s p50_us=%s p99_us=%s throughput_rps=%s\n' "$server" "$clients" \
            "$(median "${p50s[@]}")" "$(median "${p99s[@]}")" "$(median "${rates[@]}")"
    done
done
