# Sourced by the benchmarks that measure the real program (idle_cost.sh,
# library_scroll.sh, live_heap_bench.sh): an Xvfb and a private home for it,
# start and stop sonvale there, walk it to a state with bench/ui_drive, and
# read a process's CPU ticks. The caller sets bench_name, program_dir,
# build_dir, run_dir, socket, and home before each start; sonvale's output
# goes to $run_dir/sonvale.out.

# require TOOL... -- FILE...: each tool on PATH and each file built, or
# a line naming the first that is not, and exit 1.
require() {
    local what built=0
    for what; do
        if [ "$what" = -- ]; then built=1; continue; fi
        if [ "$built" = 0 ]; then
            command -v "$what" >/dev/null || { echo "$bench_name: $what is missing (scripts/setup installs it)" >&2; exit 1; }
        else
            [ -x "$what" ] || { echo "$bench_name: $what is not built" >&2; exit 1; }
        fi
    done
}

# start_xvfb [DISPLAY_NUMBER]: an Xvfb on that display, or on a free one it
# picks; sets xvfb_pid and exports DISPLAY.
# -noreset: why, in tests/support/service_process.h (startXvfb).
start_xvfb() {
    if [ -n "${1:-}" ]; then
        echo "$1" >"$run_dir/display"
        Xvfb ":$1" -nolisten tcp -noreset -screen 0 1400x900x24 2>/dev/null &
    else
        Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1400x900x24 3>"$run_dir/display" 2>/dev/null &
    fi
    xvfb_pid=$!
    local _
    for _ in $(seq 1 100); do [ -s "$run_dir/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$run_dir/display")"
}
# start_services [DISPLAY_NUMBER]: the session bus, a private PulseAudio, the
# Xvfb (start_xvfb), the cloud simulator with the account $phone:$password
# and, when the caller sourced scripts/lib/ostra_sim.sh, the recorder
# simulator; then a private home in $run_dir/home for the program (home,
# socket), which is told to reach the loopback simulators.
start_services() {
    sv_start_session_bus || true
    sv_start_pulse
    start_xvfb "${1:-}"
    sv_start_cloud_sim "$program_dir/cloud-sim" "$run_dir" --account-user "$phone:$password"
    if declare -F sv_start_ostra_sim >/dev/null; then sv_start_ostra_sim "$program_dir/ostra-sim" "$run_dir"; fi
    home=$run_dir/home
    make_home "$home"
    socket=$run_dir/inspect.sock
    export SONVALE_REACHABILITY_HOSTS=127.0.0.1
    unset SONVALE_FIRST_ROUTE
}
# stop_services: the simulators, the Xvfb, the sound server and the session
# bus a benchmark started, for its exit trap (each stop is a no-op when
# that service was not started).
stop_services() {
    if declare -F sv_stop_ostra_sim >/dev/null; then sv_stop_ostra_sim; fi
    sv_stop_cloud_sim
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    sv_stop_pulse
    sv_stop_session_bus
}
# make_home DIR: a private home in DIR, as a new user has it.
make_home() {
    mkdir -p "$1/runtime" "$1/share" "$1/config"
    chmod 700 "$1/runtime"
}

start_sonvale() {
    XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config \
    SONVALE_INSPECT_SOCKET=$socket QT_QPA_PLATFORM=xcb LC_ALL=en_US.UTF-8 \
        "$program_dir/sonvale" >>"$run_dir/sonvale.out" 2>&1 &
    sonvale_pid=$!
}
stop_sonvale() {
    kill -TERM "$sonvale_pid" 2>/dev/null || true
    wait "$sonvale_pid" 2>/dev/null || true
    sonvale_pid=
}
drive() {
    "$build_dir/bench/ui_drive" "$socket" "$@" || {
        echo "$bench_name: could not reach the state; the program said:" >&2
        tail -20 "$run_dir/sonvale.out" >&2
        exit 1
    }
}
# CPU ticks of the process (its threads, living and ended).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
