#!/usr/bin/env bash
# The library through the real program, signed in, at 10,000 and at
# 1,000,000 projects (SV_SCROLL_SIZES) in one run: the time from the click on
# the library to its first rows shown (as the inspection socket sees them;
# median of SV_SCROLL_OPENS, 5, openings), and the CPU share of a core of the
# program while the wheel scrolls the list, 20 notches a second for
# SV_SCROLL_SECONDS (20) s. Each size runs in a home of its own under one
# Xvfb, with the cloud simulator and a private PulseAudio; the libraries are
# made by ui_drive's fill (bench/project_fill.h) for the signed-in user.
#
# Then SV_SCROLL_SEARCHES (5) searches for one project each by a name
# typed into the search field: the time from the last key to its row
# shown (median; it holds the search's 500 ms pause after the last key).
#
# Goals, as ratios of this run: open at 1M <= 1.5x open at 10k; scrolling
# CPU at 1M <= 1.5x the same at 10k; a search at 1M <= the pause + 50 ms,
# and what follows the pause <= 1.5x the same at 10k. The load average is
# printed beside.
#
# Usage: bench/library_scroll.sh   (SV_BUILD_DIR names the build, default
# build/; build it first). SV_SCROLL_SHOTS=DIR keeps screenshots of each
# size after the scrolling: the list scrolled, then its other end (the sort
# direction turned) and a search.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${SV_BUILD_DIR:-$root/build}
program_dir=${SV_PROGRAM_DIR:-$build_dir/bin}
seconds=${SV_SCROLL_SECONDS:-20}
opens=${SV_SCROLL_OPENS:-5}
searches=${SV_SCROLL_SEARCHES:-5}
pause_ms=500  # the search field's pause after the last key
sizes=${SV_SCROLL_SIZES:-"10000 1000000"}
phone=13800138000
password=sonvale123
owner=100001  # the cloud simulator's first account
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "library_scroll: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
for bin in "$program_dir"/sonvale "$program_dir"/cloud-sim "$build_dir"/bench/ui_drive; do
    [ -x "$bin" ] || { echo "library_scroll: $bin is not built" >&2; exit 1; }
done

source "$root/scripts/lib/services.sh"
source "$root/scripts/lib/cloud_sim.sh"
run_dir=$(mktemp -d /tmp/sv-scroll.XXXXXX)
xvfb_pid= sonvale_pid=
cleanup() {
    set +e
    [ -n "$sonvale_pid" ] && kill "$sonvale_pid" 2>/dev/null && wait "$sonvale_pid" 2>/dev/null
    sv_stop_cloud_sim
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    sv_stop_pulse
    sv_stop_session_bus
    [ -n "${SV_SCROLL_KEEP:-}" ] || rm -rf "$run_dir"
}
trap cleanup EXIT

bench_name=library_scroll
source "$root/bench/lib/drive_program.sh"

sv_start_session_bus || true
sv_start_pulse
start_xvfb
sv_start_cloud_sim "$program_dir/cloud-sim" "$run_dir" --account-user "$phone:$password"
export SONVALE_REACHABILITY_HOSTS=127.0.0.1
unset SONVALE_FIRST_ROUTE
ticks=$(getconf CLK_TCK)
socket=$run_dir/inspect.sock

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A open_ms scroll_cpu search_ms
printf '%-10s %10s %14s %10s   %s\n' projects "open ms" "scroll CPU" "search ms" "load average"
for size in $sizes; do
    home=$run_dir/home-$size
    make_home "$home"
    start_sonvale
    drive wait:authPage signin:$phone:$password wait:homePage
    stop_sonvale
    drive fill:"$home/share/sonvale":"$size":"$owner"
    start_sonvale
    drive wait:homePage
    sleep 3  # start-up work settles
    : >"$run_dir/opens"
    for _ in $(seq 1 "$opens"); do
        drive click:nav_home wait:homePage
        drive click:nav_file rows:fileTable | awk '/^rows/ { print $2 }' >>"$run_dir/opens"
    done
    open_ms[$size]=$(median <"$run_dir/opens")
    drive hover:fileTable
    sleep 2
    c0=$(cpu_ticks "$sonvale_pid") t0=$(date +%s.%N)
    xdotool click --repeat "$((seconds * 20))" --delay 50 5
    c1=$(cpu_ticks "$sonvale_pid") t1=$(date +%s.%N)
    scroll_cpu[$size]=$(awk -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
        'BEGIN { printf "%.2f", 100 * c / hz / (t1 - t0) }')
    if [ -n "${SV_SCROLL_SHOTS:-}" ]; then
        # As a user looks at it: scrolled down, the other end (oldest first), a search.
        mkdir -p "$SV_SCROLL_SHOTS"
        import -window root "$SV_SCROLL_SHOTS/library-$size-scrolled.png" || true
        drive click:sortDirection rows:fileTable
        sleep 1
        import -window root "$SV_SCROLL_SHOTS/library-$size-oldest.png" || true
        drive type:searchEdit:周会
        sleep 2
        import -window root "$SV_SCROLL_SHOTS/library-$size-search.png" || true
    fi
    # Names that each match one project at every size, a new one each
    # time, so no answer is kept from before: the time of day fill names
    # the projects between its "周会" ones by (project i was made i x 10
    # minutes after 2024-01-01 08:00). ASCII only: xdotool types other
    # characters through a key it remaps for the moment, which a busy
    # program may read after the mapping is back.
    : >"$run_dir/searches"
    for j in $(seq 1 "$searches"); do
        name=$(date -d "2024-01-01 08:00 $(((1001 + 37 * j) * 600)) seconds" +%Y_%m_%d_%H_%M)
        drive search:searchEdit:"$name":fileTable | awk '/^search/ { print $2 }' >>"$run_dir/searches"
    done
    search_ms[$size]=$(median <"$run_dir/searches")
    printf '%-10s %10s %12s %% %10s   %s\n' "$size" "${open_ms[$size]}" "${scroll_cpu[$size]}" "${search_ms[$size]}" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
    stop_sonvale
done
set -- $sizes
small=$1
big=${!#}
awk -v a="${open_ms[$big]}" -v b="${open_ms[$small]}" -v c="${scroll_cpu[$big]}" -v d="${scroll_cpu[$small]}" \
    -v e="${search_ms[$big]}" -v f="${search_ms[$small]}" -v p="$pause_ms" -v big="$big" -v small="$small" 'BEGIN {
    printf "open at %s / at %s: %.2f (goal <= 1.5)\n", big, small, (b > 0 ? a / b : 0)
    printf "scrolling CPU at %s / at %s: %.2f (goal <= 1.5)\n", big, small, (d > 0 ? c / d : 0)
    printf "search at %s: %d ms, the pause + %d ms (goal <= the pause + 50 ms)\n", big, e, e - p
    printf "search after the pause at %s / at %s: %.2f (goal <= 1.5)\n", big, small, (f > p ? (e - p) / (f - p) : 0)
}'
