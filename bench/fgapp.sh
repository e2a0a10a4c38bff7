#!/usr/bin/env bash
# "get-fgapp" through the real helper against its floor, on an X desktop of its own (figure 6 of
# docs/performance.md: Xvfb, evilwm and one window of the desktop tests' window client), then on a
# headless sway with one foot window (figure 7). Each
# repetition measures, one after the other, "1,get-parent-pid" and "1,get-fgapp" through the
# helper (nimbrel_bench_client, 1 client), the floor (nimbrel_fgapp_floor) and the helper's probe
# called in a loop in a process of its own (nimbrel_bench_fgapp_probe); the helper's own cost is
# its get-fgapp p50 less its get-parent-pid p50 (the socket round trip), set against the floor's
# p50 per query. On sway the floor is nimbrel_sway_floor, which asks sway's IPC directly; sway
# refuses root, so it and its window run as a user that no process of the machine runs as.
# Usage: bench/fgapp.sh [repetitions]   (default 5; QUERIES per run, default 3000; builds "bench")
# With BASELINE_HELPER=path/to/NimbrelHelper, that build is measured side by side as "baseline".
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
queries=${QUERIES:-3000}

cmake --preset bench >/dev/null
cmake --build --preset bench --target NimbrelHelper nimbrel_bench_client nimbrel_fgapp_floor \
    nimbrel_bench_fgapp_probe nimbrel_bench_window nimbrel_sway_floor >/dev/null
source bench/common.sh

window_client=$bin/nimbrel_bench_window

wait_for() {
    local what=$1
    shift
    for _ in $(seq 1000); do
        "$@" && return 0
        sleep 0.01
    done
    echo "timed out waiting for $what" >&2
    return 1
}

# Local clients need no cookie: started without -auth, the server lets in connections from this
# machine.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$scratch/display" \
    >/dev/null 2>&1 &
pids+=("$!")
wait_for "Xvfb" grep -q . "$scratch/display"
DISPLAY=":$(cat "$scratch/display")"
export DISPLAY
unset XAUTHORITY WAYLAND_DISPLAY

evilwm -fn fixed >/dev/null 2>&1 &
pids+=("$!")
window_manager_is_up() { [[ $("$window_client" --query wm-check) != 0 ]]; }
window_is_active() { [[ $("$window_client" --query active-window) == $(cat "$scratch/window") ]]; }
wait_for "evilwm" window_manager_is_up
"$window_client" --net-wm-name "Bench window, the one in front" >"$scratch/window" &
pids+=("$!")
wait_for "the window" grep -q . "$scratch/window"
wait_for "the window to be active" window_is_active

helpers=(helper)
start_helper helper "$helper_binary"
if [[ -n ${BASELINE_HELPER:-} ]]; then
    helpers+=(baseline)
    start_helper baseline "$BASELINE_HELPER"
fi

answer() {
    python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"1,get-fgapp"); print(s.makefile("rb").read().decode())' "$1"
}

echo "=== 6: \"1,get-fgapp\", one window under Xvfb + evilwm (medians of $repetitions runs, $queries queries each)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${helpers[@]}"; do
    echo "$name answers: $(answer "${sockets[$name]}")"
done

declare -A parent_p50s fgapp_p50s fgapp_p99s
floor_p50s=() floor_p99s=() probe_p50s=() probe_p99s=()
p50_of() { local p50; read -r _ _ p50 _ < <("$bin/nimbrel_bench_client" "$@"); echo "${p50#p50_us=}"; }
for _ in $(seq "$repetitions"); do
    for name in "${helpers[@]}"; do
        socket=${sockets[$name]}
        parent_p50s[$name]+=" $(p50_of "$socket" 1 "$queries" "1,get-parent-pid")"
        read -r _ _ p50 p99 _ failures < <("$bin/nimbrel_bench_client" "$socket" 1 "$queries" "1,get-fgapp")
        [[ $failures == "failures=0"* ]] || echo "  $name: $failures" >&2
        fgapp_p50s[$name]+=" ${p50#p50_us=}"
        fgapp_p99s[$name]+=" ${p99#p99_us=}"
    done
    read -r _ p50 p99 failures floor_answer < <("$bin/nimbrel_fgapp_floor" "$queries")
    [[ $failures == "failures=0"* ]] || echo "  floor: $failures" >&2
    floor_p50s+=("${p50#p50_us=}") floor_p99s+=("${p99#p99_us=}")
    read -r _ p50 p99 failures probe_answer < <("$bin/nimbrel_bench_fgapp_probe" "$queries")
    [[ $failures == "failures=0"* ]] || echo "  probe alone: $failures" >&2
    probe_p50s+=("${p50#p50_us=}") probe_p99s+=("${p99#p99_us=}")
done
echo "floor answers: ${floor_answer#answer=}"
echo "probe alone answers: ${probe_answer#answer=}"

# An expression of medians, rounded to one decimal (or as many as the second argument says).
calc() { python3 -c "print(round($1, ${2:-1}))"; }
floor_p50=$(median "${floor_p50s[@]}")
printf 'floor    p50_us=%s p99_us=%s\n' "$(calc "$floor_p50")" "$(calc "$(median "${floor_p99s[@]}")")"
printf 'probe alone p50_us=%s p99_us=%s probe/floor=%s\n' "$(calc "$(median "${probe_p50s[@]}")")" \
    "$(calc "$(median "${probe_p99s[@]}")")" "$(calc "$(median "${probe_p50s[@]}") / $floor_p50" 2)"
for name in "${helpers[@]}"; do
    # shellcheck disable=SC2086 # the lists are blank-separated numbers
    parent=$(median ${parent_p50s[$name]})
    # shellcheck disable=SC2086
    fgapp=$(median ${fgapp_p50s[$name]})
    # shellcheck disable=SC2086
    fgapp_p99=$(median ${fgapp_p99s[$name]})
    printf '%-8s get-parent-pid p50_us=%s get-fgapp p50_us=%s p99_us=%s own_p50_us=%s own/floor=%s\n' \
        "$name" "$(calc "$parent")" "$(calc "$fgapp")" "$(calc "$fgapp_p99")" \
        "$(calc "$fgapp - $parent")" "$(calc "($fgapp - $parent) / $floor_p50" 2)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Figure 7: sway. --------------------------------------------------------------------------------

sway_uid=$(cd tests/system && python3 -c 'from users import unused_uid; print(unused_uid(first=51000))')
as_user=(setpriv --reuid="$sway_uid" --regid="$sway_uid" --clear-groups)
chmod 711 "$scratch"
runtime="$scratch/sway-run"
mkdir -m 0700 "$runtime"
chown "$sway_uid:$sway_uid" "$runtime"
printf 'output HEADLESS-1 resolution 1280x800\nxwayland disable\n' >"$scratch/sway.config"
chmod 644 "$scratch/sway.config"
user_env=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime")
"${user_env[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_user[@]}" sway -c "$scratch/sway.config" >/dev/null 2>&1 &
sway_pid=$!
pids+=("$sway_pid")
SWAYSOCK="$runtime/sway-ipc.$sway_uid.$sway_pid.sock"
export SWAYSOCK
wait_for "sway" test -S "$SWAYSOCK"
wayland_display() { find "$runtime" -maxdepth 1 -type s -name 'wayland-*' -printf '%p\n' | head -n 1; }
wait_for "sway's display" test -n "$(wayland_display)"
"${user_env[@]}" WAYLAND_DISPLAY="$(wayland_display)" "${as_user[@]}" \
    foot -T "Bench window, the one in front" sleep 3600 >/dev/null 2>&1 &
pids+=("$!")
foot_in_front() { "$bin/nimbrel_sway_floor" 1 2>/dev/null | grep -q ' answer=foot,'; }
wait_for "the foot window in front" foot_in_front

DISPLAY='' WAYLAND_DISPLAY="$(wayland_display)" start_helper sway "$helper_binary"

echo "=== 7: \"1,get-fgapp\", one foot window under headless sway (medians of $repetitions runs, $queries queries each)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "helper answers: $(answer "${sockets[sway]}")"
sway_parent_p50s=() sway_fgapp_p50s=() sway_fgapp_p99s=() sway_floor_p50s=() sway_floor_p99s=()
sway_probe_p50s=() sway_probe_p99s=()
for _ in $(seq "$repetitions"); do
    sway_parent_p50s+=("$(p50_of "${sockets[sway]}" 1 "$queries" "1,get-parent-pid")")
    read -r _ _ p50 p99 _ failures < <("$bin/nimbrel_bench_client" "${sockets[sway]}" 1 "$queries" "1,get-fgapp")
    [[ $failures == "failures=0"* ]] || echo "  helper: $failures" >&2
    sway_fgapp_p50s+=("${p50#p50_us=}") sway_fgapp_p99s+=("${p99#p99_us=}")
    read -r _ p50 p99 failures floor_answer < <("$bin/nimbrel_sway_floor" "$queries")
    [[ $failures == "failures=0"* ]] || echo "  floor: $failures" >&2
    sway_floor_p50s+=("${p50#p50_us=}") sway_floor_p99s+=("${p99#p99_us=}")
    read -r _ p50 p99 failures probe_answer < <(DISPLAY='' WAYLAND_DISPLAY="$(wayland_display)" \
        "$bin/nimbrel_bench_fgapp_probe" "$queries")
    [[ $failures == "failures=0"* ]] || echo "  probe alone: $failures" >&2
    sway_probe_p50s+=("${p50#p50_us=}") sway_probe_p99s+=("${p99#p99_us=}")
done
echo "floor answers: ${floor_answer#answer=}"
echo "probe alone answers: ${probe_answer#answer=}"
floor_p50=$(median "${sway_floor_p50s[@]}")
parent=$(median "${sway_parent_p50s[@]}")
fgapp=$(median "${sway_fgapp_p50s[@]}")
printf 'floor    p50_us=%s p99_us=%s\n' "$(calc "$floor_p50")" "$(calc "$(median "${sway_floor_p99s[@]}")")"
printf 'probe alone p50_us=%s p99_us=%s probe/floor=%s\n' "$(calc "$(median "${sway_probe_p50s[@]}")")" \
    "$(calc "$(median "${sway_probe_p99s[@]}")")" "$(calc "$(median "${sway_probe_p50s[@]}") / $floor_p50" 2)"
printf 'helper   get-parent-pid p50_us=%s get-fgapp p50_us=%s p99_us=%s own_p50_us=%s own/floor=%s\n' \
    "$(calc "$parent")" "$(calc "$fgapp")" "$(calc "$(median "${sway_fgapp_p99s[@]}")")" \
    "$(calc "$fgapp - $parent")" "$(calc "($fgapp - $parent) / $floor_p50" 2)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
