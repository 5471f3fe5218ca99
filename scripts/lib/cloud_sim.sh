# The loopback cloud simulator for local runs. Source this file. Each
# simulator of the run script has a start and a stop function like these.

# sv_start_cloud_sim BIN DIR [ARGS...]: starts the simulator BIN (with ARGS)
# in the background on a free loopback port. It draws fresh secrets and writes the configuration that
# points the application at it to DIR/services.json (mode 0600); its request
# log goes to DIR/cloud-sim.log. Exports SONVALE_CONFIG and SV_CLOUD_SIM_PID.
# Answers non-zero when it does not come up within 10 s.
sv_start_cloud_sim() {
    local bin=$1 dir=$2
    shift 2
    local config="$dir/services.json"
    rm -f "$config"
    "$bin" --config-out "$config" "$@" >"$dir/cloud-sim.log" 2>&1 &
    SV_CLOUD_SIM_PID=$!
    export SV_CLOUD_SIM_PID
    local i
    for i in $(seq 1 100); do
        if [ -s "$config" ]; then
            export SONVALE_CONFIG="$config"
            return 0
        fi
        kill -0 "$SV_CLOUD_SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "cloud-sim: did not start; see $dir/cloud-sim.log" >&2
    sv_stop_cloud_sim
    return 1
}

# Stops the simulator that sv_start_cloud_sim started, if it still runs.
sv_stop_cloud_sim() {
    if [ -n "${SV_CLOUD_SIM_PID:-}" ]; then
        kill -TERM "$SV_CLOUD_SIM_PID" 2>/dev/null || true
        wait "$SV_CLOUD_SIM_PID" 2>/dev/null || true
        SV_CLOUD_SIM_PID=
    fi
}
