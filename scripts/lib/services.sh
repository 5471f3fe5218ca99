# Private services for tests and local runs. Source this file; every function
# works on a fresh machine as root or as a user and cleans up after itself.

# Starts a private PulseAudio server with a null sink (the speaker) and a null
# source (the microphone), both made the defaults. Sets PULSE_SERVER and
# SV_PULSE_DIR. Answers non-zero when the server does not come up.
sv_start_pulse() {
    SV_PULSE_DIR=$(mktemp -d /tmp/sv-pulse.XXXXXX)
    export SV_PULSE_DIR
    local socket="$SV_PULSE_DIR/native"
    # As root PulseAudio only warns in user mode; HOME and the runtime folder
    # point into the private folder so nothing of the user's is touched.
    HOME="$SV_PULSE_DIR" XDG_RUNTIME_DIR="$SV_PULSE_DIR" XDG_CONFIG_HOME="$SV_PULSE_DIR" \
    PULSE_RUNTIME_PATH="$SV_PULSE_DIR/runtime" PULSE_STATE_PATH="$SV_PULSE_DIR/state" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
            --log-target=file:"$SV_PULSE_DIR/pulse.log" \
            -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
            -L "module-null-sink sink_name=sv_speaker rate=48000 channels=2" \
            -L "module-null-source source_name=sv_mic rate=44100 channels=1" \
            >/dev/null 2>&1 &
    SV_PULSE_PID=$!
    export PULSE_SERVER="unix:$socket"
    local i
    for i in $(seq 1 100); do
        if pactl info >/dev/null 2>&1; then
            pactl set-default-sink sv_speaker >/dev/null
            pactl set-default-source sv_mic >/dev/null
            return 0
        fi
        sleep 0.1
    done
    echo "services: PulseAudio did not start; see $SV_PULSE_DIR/pulse.log" >&2
    return 1
}

sv_stop_pulse() {
    if [ -n "${SV_PULSE_PID:-}" ]; then
        kill "$SV_PULSE_PID" 2>/dev/null || true
        wait "$SV_PULSE_PID" 2>/dev/null || true
        SV_PULSE_PID=
    fi
    [ -n "${SV_PULSE_DIR:-}" ] && rm -rf "$SV_PULSE_DIR"
    unset PULSE_SERVER
}

# Starts a private D-Bus session bus and exports DBUS_SESSION_BUS_ADDRESS.
sv_start_session_bus() {
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
    DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    SV_DBUS_PID=$(echo "$out" | sed -n 2p)
    export DBUS_SESSION_BUS_ADDRESS
}

sv_stop_session_bus() {
    [ -n "${SV_DBUS_PID:-}" ] && kill "$SV_DBUS_PID" 2>/dev/null || true
    SV_DBUS_PID=
}
