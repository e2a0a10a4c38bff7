# Shared by the benchmark scripts (sourced): a scratch folder and the processes started, both
# removed at exit, and the helper started as a native-messaging host.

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

# CPU time (user + system, every thread, those that have ended included) of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

wait_for_socket() {
    for _ in $(seq 500); do
        [[ -S $1 ]] && return 0
        sleep 0.01
    done
    echo "no socket at $1" >&2
    return 1
}

# start_helper NAME BINARY: the helper as a native-messaging host with a HOME of its own. Its socket
# path carries its pid, so it meets no other helper on this machine; its standard input stays open
# (an ending browser would end it). Sets sockets[NAME] and helper_pids[NAME].
declare -A sockets helper_pids
start_helper() {
    local home="$scratch/$1/home" fifo="$scratch/$1/stdin" fd pid
    mkdir -p "$home" "$scratch/$1/root"
    mkfifo "$fifo"
    exec {fd}<>"$fifo"
    HOME="$home" NIMBREL_LOCAL_DOMAIN_ROOT="$scratch/$1/root" \
        "$2" chrome-extension://bench/ <"$fifo" >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    helper_pids[$1]=$pid
    sockets[$1]="/tmp/nimbrel_helper_for_browser_$$_helperPID_${pid}.socket"
    wait_for_socket "${sockets[$1]}"
}
