# Private services for tests and local runs. Source this file; every function
# works on a fresh machine as root or as a user and cleans up after itself.

# Starts a private sound server with a null sink (the speaker, "sv_speaker")
# and a microphone ("sv_mic", which hears what is played into the null sink
# "sv_mic_feed"), both made the defaults:
# PulseAudio, or PipeWire with wireplumber and pipewire-pulse when
# SV_SOUND_SERVER=pipewire (scripts/lib/sound-server starts either). Sets
# PULSE_SERVER and SV_SOUND_DIR. Answers non-zero when the server does not
# come up. The server also ends when the shell that started it ends.
sv_start_sound() {
    SV_SOUND_DIR=$(mktemp -d /tmp/sv-sound.XXXXXX)
    export SV_SOUND_DIR
    "$(dirname "${BASH_SOURCE[0]}")/sound-server" "${SV_SOUND_SERVER:-pulseaudio}" "$SV_SOUND_DIR" \
        >"$SV_SOUND_DIR/address" 2>"$SV_SOUND_DIR/errors" &
    SV_SOUND_PID=$!
    local i
    for i in $(seq 1 300); do
        if grep -q '^PULSE_SERVER=' "$SV_SOUND_DIR/address" 2>/dev/null; then
            PULSE_SERVER=$(sed -n 's/^PULSE_SERVER=//p' "$SV_SOUND_DIR/address")
            export PULSE_SERVER
            return 0
        fi
        kill -0 "$SV_SOUND_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "services: the sound server did not start: $(cat "$SV_SOUND_DIR/errors")" >&2
    return 1
}

sv_stop_sound() {
    if [ -n "${SV_SOUND_PID:-}" ]; then
        kill "$SV_SOUND_PID" 2>/dev/null || true
        wait "$SV_SOUND_PID" 2>/dev/null || true
        SV_SOUND_PID=
    fi
    [ -n "${SV_SOUND_DIR:-}" ] && rm -rf "$SV_SOUND_DIR"
    SV_SOUND_DIR=
    unset PULSE_SERVER
}

# The names scripts and notes have long used.
sv_start_pulse() { sv_start_sound; }
sv_stop_pulse() { sv_stop_sound; }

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
