# Sourced by the benchmarks that measure the real program (idle_cost.sh,
# library_scroll.sh): start and stop sonvale in a private home, walk it to a
# state with bench/ui_drive, and read a process's CPU ticks. The caller sets
# bench_name, program_dir, build_dir, run_dir, socket, and home before each
# start; sonvale's output goes to $run_dir/sonvale.out.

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
