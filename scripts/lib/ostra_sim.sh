# The recorder simulator for local runs. Source this file. Each simulator of
# the run script has a start and a stop function like these.

SV_OSTRA_SIM_PIDS=()

# sv_start_ostra_sim BIN DIR [NAME [SN [BLE_NAME]]]: starts one simulated
# recorder in the background. Its port is registered in DIR/ports, which is
# exported as SONVALE_VIRTUAL_PORTS for the program to watch; its terminal
# link lives in DIR/links and its frame log in DIR/ostra-sim-NAME.log. May be
# called again for a further recorder with another NAME. Answers non-zero
# when the recorder is not registered within 10 s.
sv_start_ostra_sim() {
    local bin=$1 dir=$2 name=${3:-ostra-1} sn=${4:-OS1A0000001} ble=${5:-Ostra}
    mkdir -p "$dir/ports" "$dir/links"
    export SONVALE_VIRTUAL_PORTS="$dir/ports"
    "$bin" --ports "$dir/ports" --link-dir "$dir/links" --name "$name" --sn "$sn" --ble-name "$ble" \
        >"$dir/ostra-sim-$name.log" 2>&1 &
    local pid=$!
    SV_OSTRA_SIM_PIDS+=("$pid")
    local i
    for i in $(seq 1 100); do
        [ -f "$dir/ports/$name.json" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "ostra-sim: recorder $name did not come up; see $dir/ostra-sim-$name.log" >&2
    return 1
}

# Stops (unplugs) every recorder that sv_start_ostra_sim started.
sv_stop_ostra_sim() {
    local pid
    for pid in "${SV_OSTRA_SIM_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    SV_OSTRA_SIM_PIDS=()
}
