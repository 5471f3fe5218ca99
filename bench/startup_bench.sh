#!/usr/bin/env bash
# Start-up to the first painted frame: alternating starts of sonvale (a
# fresh home each time, so it opens at sign-in, with the cloud simulator
# running), of a bare Qt window of the same size (bench/bare_window) and of
# the same window with text (bare_window --text: a label "Sign in 登录", a
# line edit and a button, the floor), each timed from exec until its window
# is first drawn into on an Xvfb of our own (bench/map_watch takes the
# instants from the X server's map and DAMAGE events, so no polling adds to
# them). It also counts what each program draws into its window in the two
# seconds after that first frame, as multiples of the window's area: a start
# that paints once shows 0.00.
# Prints each triple, then min / median / max of each figure and of the
# ratios, with the load average at the start and the end.
# Goal: sonvale's first frame in <= 1.15x the text window's time (median),
# and no whole-window paint after it.
# Usage: bench/startup_bench.sh   (SV_BUILD_DIR names the build, default
# build/; SV_STARTUP_RUNS changes the count of triples, 25 by default;
# SV_STARTUP_CPUS, a CPU list for taskset, pins the programs and the X
# server; SV_STARTUP_SETTLE the seconds counted after the first frame).
# With strace installed, SV_STARTUP_TRACED (10) more starts of sonvale run
# under it and count how often fontconfig's configuration was read in each
# (goal: once).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${SV_BUILD_DIR:-$root/build}
# The programs measured; SV_PROGRAM_DIR may name another build's bin/ (a copy kept from before a change).
program_dir=${SV_PROGRAM_DIR:-$build_dir/bin}
runs=${SV_STARTUP_RUNS:-25}
settle=${SV_STARTUP_SETTLE:-2}
pin=()
[ -n "${SV_STARTUP_CPUS:-}" ] && pin=(taskset -c "$SV_STARTUP_CPUS")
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
"${pin[@]}" Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$run_dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$run_dir/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$run_dir/display")"
sv_start_cloud_sim "$program_dir/cloud-sim" "$run_dir"
export QT_QPA_PLATFORM=xcb SONVALE_REACHABILITY_HOSTS=127.0.0.1
unset SONVALE_FIRST_ROUTE SONVALE_INSPECT_SOCKET

# time_to_paint COMMAND...: "MAPPED PAINTED UPLOADS" for COMMAND's window:
# milliseconds (with tenths) from exec to its map and to its first frame
# drawn, and what it drew in the settle seconds after that (window areas).
time_to_paint() {
    local watch=$run_dir/watch.txt start
    local watcher tries
    for tries in $(seq 1 50); do
        : >"$watch"
        "$build_dir/bench/map_watch" "$settle" >"$watch" 2>/dev/null &
        watcher=$!
        until grep -q ready "$watch" || ! kill -0 "$watcher" 2>/dev/null; do sleep 0.005; done
        grep -q ready "$watch" && break
        sleep 0.1  # the display is not taking connections yet
    done
    start=${EPOCHREALTIME/./}
    "${pin[@]}" "$@" >>"$run_dir/out.log" 2>&1 &
    child=$!
    wait "$watcher" || { echo "startup_bench: $1 painted no window" >&2; exit 1; }
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    child=
    awk -v start="$start" 'NR == 2 { m = $1 } NR == 3 { p = $1 } NR == 4 { u = $2 }
        END { printf "%.1f %.1f %s\n", (m / 1000 - start) / 1000, (p / 1000 - start) / 1000, u }' "$watch"
}

# stats: "min median max" of the numbers on stdin.
stats() {
    sort -g | awk '{ a[NR] = $1 } END {
        m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
        printf "%8.2f %8.2f %8.2f", a[1], m, a[NR] }'
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
results=$run_dir/results.txt
printf '%4s %10s %10s %10s %8s %8s   %s\n' run "sonvale ms" "bare ms" "text ms" "/bare" "/text" \
    "after first frame (window areas: sonvale bare text)"
for i in $(seq 1 "$runs"); do
    home=$run_dir/home-$i
    mkdir -p "$home/runtime" "$home/share" "$home/config"
    chmod 700 "$home/runtime"
    read -r _ s su < <(XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
        time_to_paint "$program_dir/sonvale")
    read -r _ b bu < <(time_to_paint "$build_dir/bench/bare_window" "bare-$i")
    read -r _ t tu < <(time_to_paint "$build_dir/bench/bare_window" "text-$i" --text)
    echo "$s $b $t $su $bu $tu" >>"$results"
    awk -v i="$i" -v s="$s" -v b="$b" -v t="$t" -v su="$su" -v bu="$bu" -v tu="$tu" \
        'BEGIN { printf "%4d %10.1f %10.1f %10.1f %8.2f %8.2f   %s %s %s\n", i, s, b, t, s / b, s / t, su, bu, tu }'
done
echo "load average: $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; CPUs: ${SV_STARTUP_CPUS:-any}"
printf '%-34s %8s %8s %8s\n' "over $runs triples" min median max
printf '%-34s %s\n' "sonvale, ms to first frame" "$(awk '{ print $1 }' "$results" | stats)"
printf '%-34s %s\n' "bare window, ms" "$(awk '{ print $2 }' "$results" | stats)"
printf '%-34s %s\n' "text window, ms" "$(awk '{ print $3 }' "$results" | stats)"
printf '%-34s %s\n' "sonvale / bare window" "$(awk '{ print $1 / $2 }' "$results" | stats)"
printf '%-34s %s   (goal: median <= 1.15)\n' "sonvale / text window" "$(awk '{ print $1 / $3 }' "$results" | stats)"
printf '%-34s %s   (goal: 0, one paint)\n' "sonvale drawn after, window areas" "$(awk '{ print $4 }' "$results" | stats)"
printf '%-34s %s\n' "text window drawn after" "$(awk '{ print $6 }' "$results" | stats)"

traced=${SV_STARTUP_TRACED:-10}
if command -v strace >/dev/null && [ "$traced" -gt 0 ]; then
    reads=()
    for i in $(seq 1 "$traced"); do
        home=$run_dir/traced-$i
        mkdir -p "$home/runtime" "$home/share" "$home/config"
        chmod 700 "$home/runtime"
        # Four seconds: long enough for the first frame under strace, even
        # on a loaded machine; the configuration is read before it.
        XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
            timeout 4 strace -f -e trace=openat -o "$run_dir/trace.txt" "$program_dir/sonvale" >>"$run_dir/out.log" 2>&1 ||
            true
        reads+=("$(grep -c '"/etc/fonts/fonts.conf"' "$run_dir/trace.txt" || true)")
    done
    echo "fontconfig configuration reads per start over $traced traced starts: ${reads[*]} (goal: 1 each)"
fi
