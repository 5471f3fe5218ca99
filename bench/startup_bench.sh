#!/usr/bin/env bash
# Start-up to a visible window: ten alternating starts of sonvale (a fresh
# home each time, so it opens at sign-in, with the cloud simulator running)
# and of a bare Qt window of the same size (bench/bare_window), each timed
# from exec until its window is mapped on an Xvfb of our own (bench/map_watch
# takes the instant from the X server's map event, so no polling adds to
# it). Prints each pair and the median ratio.
# Goal: sonvale reaches a visible window in <= 1.8x the bare window's time
# on a quiet machine.
# Usage: bench/startup_bench.sh   (SV_BUILD_DIR names the build, default
# build/; SV_STARTUP_RUNS changes the count of pairs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${SV_BUILD_DIR:-$root/build}
# The programs measured; SV_PROGRAM_DIR may name another build's bin/ (a copy kept from before a change).
program_dir=${SV_PROGRAM_DIR:-$build_dir/bin}
runs=${SV_STARTUP_RUNS:-10}
for bin in "$program_dir"/sonvale "$program_dir"/cloud-sim "$build_dir"/bench/bare_window "$build_dir"/bench/map_watch; do
    [ -x "$bin" ] || { echo "startup_bench: $bin is not built" >&2; exit 1; }
done

source "$root/scripts/lib/services.sh"
source "$root/scripts/lib/cloud_sim.sh"
run_dir=$(mktemp -d /tmp/sv-startup.XXXXXX)
xvfb_pid= child=
cleanup() {
    set +e  # a process that already ended must not stop the cleanup
    [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
    sv_stop_cloud_sim
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    sv_stop_session_bus
    rm -rf "$run_dir"
}
trap cleanup EXIT

sv_start_session_bus || true
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$run_dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$run_dir/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$run_dir/display")"
sv_start_cloud_sim "$program_dir/cloud-sim" "$run_dir"
export QT_QPA_PLATFORM=xcb SONVALE_REACHABILITY_HOSTS=127.0.0.1
unset SONVALE_FIRST_ROUTE SONVALE_INSPECT_SOCKET

# time_to_visible COMMAND...: milliseconds from exec to the first window
# mapped on the display (bench/map_watch sees the map as X reports it).
time_to_visible() {
    local watch=$run_dir/watch.txt start mapped
    local watcher tries
    for tries in $(seq 1 50); do
        : >"$watch"
        "$build_dir/bench/map_watch" >"$watch" 2>/dev/null &
        watcher=$!
        until grep -q ready "$watch" || ! kill -0 "$watcher" 2>/dev/null; do sleep 0.005; done
        grep -q ready "$watch" && break
        sleep 0.1  # the display is not taking connections yet
    done
    start=${EPOCHREALTIME/./}
    "$@" >>"$run_dir/out.log" 2>&1 &
    child=$!
    wait "$watcher" || { echo "startup_bench: $1 showed no window" >&2; exit 1; }
    mapped=$(sed -n 2p "$watch")
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    child=
    echo $(((mapped / 1000 - start) / 1000))
}

ratios=()
printf '%4s %10s %10s %7s\n' run "sonvale ms" "bare ms" ratio
for i in $(seq 1 "$runs"); do
    home=$run_dir/home-$i
    mkdir -p "$home/runtime" "$home/share" "$home/config"
    chmod 700 "$home/runtime"
    s=$(XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
        time_to_visible "$program_dir/sonvale")
    b=$(time_to_visible "$build_dir/bench/bare_window" "bare-$i")
    ratio=$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.2f", s / b }')
    ratios+=("$ratio")
    printf '%4d %10d %10d %7s\n' "$i" "$s" "$b" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
echo "median ratio sonvale / bare window: $median (goal <= 1.8 on a quiet machine)"
