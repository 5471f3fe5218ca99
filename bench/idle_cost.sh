#!/usr/bin/env bash
# What the program costs the machine while a user only looks at it: the real
# sonvale under an Xvfb of its own, with the cloud and recorder simulators
# and a private PulseAudio, beside a bare Qt window of the same size
# (bench/bare_window) measured in the same run. For each state it samples
# over SV_IDLE_SECONDS (30) s the CPU share of a core (utime + stime of
# /proc/PID/stat) and the wake-ups per second (voluntary + involuntary
# context switches) of the UI thread and of all threads.
#
# States and goals (share of one core; the reference is the floor):
#   sign-in                      <= 0.02 %, about 0.2 wake-ups/s
#   home signed in (marquee)     <= 0.5 % while the marquee moves; its
#                                reference is a bare window moving two
#                                ready-made strips a pixel each 25 ms
#                                (bench/bare_window --marquee), what Qt
#                                itself spends on the same motion
#   home, window unmapped        0 %, no timer
#   library of 1,000 projects    <= 0.02 %, about 0.2 wake-ups/s
#   live transcription, speech   <= 3 %, capture, encoding and socket included;
#                                its reference is a bare window repainting a
#                                band of the toolbar waveform's size every
#                                20 ms from ready pictures (bench/bare_window
#                                --band): the floor of that redraw alone
#   review page playing          <= 1 %, no thread wakes without work
#
# Usage: bench/idle_cost.sh   (SV_BUILD_DIR names the build, default build/;
# build it first). SV_IDLE_STATES, an extended regular expression, picks the
# states measured by name (SV_IDLE_STATES=live measures only the live
# session); the states before a picked one are still passed through. The figures are ratios and shares, so they hold on a
# busy machine; run it a few times and take the medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${SV_BUILD_DIR:-$root/build}
# The programs measured; SV_PROGRAM_DIR may name another build's bin/ (a copy kept from before a change).
program_dir=${SV_PROGRAM_DIR:-$build_dir/bin}
seconds=${SV_IDLE_SECONDS:-30}
settle=${SV_IDLE_SETTLE:-8}
states=${SV_IDLE_STATES:-.}
phone=13800138000
password=sonvale123
for tool in Xvfb xdotool espeak-ng paplay pactl; do
    command -v "$tool" >/dev/null || { echo "idle_cost: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
for bin in "$program_dir"/sonvale "$program_dir"/cloud-sim "$program_dir"/ostra-sim "$build_dir"/bench/bare_window \
    "$build_dir"/bench/ui_drive; do
    [ -x "$bin" ] || { echo "idle_cost: $bin is not built" >&2; exit 1; }
done

source "$root/scripts/lib/services.sh"
source "$root/scripts/lib/cloud_sim.sh"
source "$root/scripts/lib/ostra_sim.sh"
run_dir=$(mktemp -d /tmp/sv-idle.XXXXXX)
xvfb_pid= sonvale_pid= bare_pid= floor_pid= speech_pid=
cleanup() {
    set +e  # a process that already ended must not stop the cleanup
    [ -n "$speech_pid" ] && kill "$speech_pid" 2>/dev/null
    [ -n "$sonvale_pid" ] && kill "$sonvale_pid" 2>/dev/null && wait "$sonvale_pid" 2>/dev/null
    [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null
    [ -n "$floor_pid" ] && kill "$floor_pid" 2>/dev/null && wait "$floor_pid" 2>/dev/null
    sv_stop_ostra_sim
    sv_stop_cloud_sim
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    sv_stop_pulse
    sv_stop_session_bus
    rm -rf "$run_dir"
}
trap cleanup EXIT

sv_start_session_bus || true
sv_start_pulse
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$run_dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$run_dir/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$run_dir/display")"
sv_start_cloud_sim "$program_dir/cloud-sim" "$run_dir" --account-user "$phone:$password"
sv_start_ostra_sim "$program_dir/ostra-sim" "$run_dir"

# A private home, as a new user has it (logging off, as by default).
home=$run_dir/home
mkdir -p "$home/runtime" "$home/share" "$home/config"
chmod 700 "$home/runtime"
socket=$run_dir/inspect.sock
export SONVALE_REACHABILITY_HOSTS=127.0.0.1
unset SONVALE_FIRST_ROUTE
ticks=$(getconf CLK_TCK)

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
        echo "idle_cost: could not reach the state; the program said:" >&2
        tail -20 "$run_dir/sonvale.out" >&2
        exit 1
    }
}

# CPU ticks of the process (its threads, living and ended).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() {  # the context switches of task $2 of process $1
    awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' "/proc/$1/task/$2/status" 2>/dev/null || echo 0
}
# "TID SWITCHES" for every thread of process $1.
thread_switches() {
    local t
    for t in /proc/"$1"/task/*; do echo "${t##*/} $(switches "$1" "${t##*/}")"; done
}
# The switches between two thread_switches snapshots: threads that ended
# between them are left out, threads that began count from 0.
switches_between() {
    awk 'NR == FNR { before[$1] = $2; next } { d += $2 - (($1 in before) ? before[$1] : 0) } END { print d + 0 }' "$1" "$2"
}

wanted() { [[ $1 =~ $states ]]; }

# measure LABEL GOAL [REFERENCE_PID]: samples sonvale and the reference
# (the bare window unless another is named) side by side.
measure() {
    local label=$1 goal=$2 ref=${3:-$bare_pid}
    wanted "$label" || return 0
    sleep "$settle"
    local c0 u0 b0 bu0 t0 c1 u1 a b1 bu1 t1
    thread_switches "$sonvale_pid" >"$run_dir/threads0"
    c0=$(cpu_ticks "$sonvale_pid") u0=$(switches "$sonvale_pid" "$sonvale_pid")
    b0=$(cpu_ticks "$ref") bu0=$(switches "$ref" "$ref")
    t0=$(date +%s.%N)
    sleep "$seconds"
    c1=$(cpu_ticks "$sonvale_pid") u1=$(switches "$sonvale_pid" "$sonvale_pid")
    thread_switches "$sonvale_pid" >"$run_dir/threads1"
    a=$(switches_between "$run_dir/threads0" "$run_dir/threads1")
    b1=$(cpu_ticks "$ref") bu1=$(switches "$ref" "$ref")
    t1=$(date +%s.%N)
    awk -v l="$label" -v g="$goal" -v c="$((c1 - c0))" -v u="$((u1 - u0))" -v a="$a" \
        -v b="$((b1 - b0))" -v bu="$((bu1 - bu0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN {
        s = t1 - t0
        printf "%-30s %8.2f %% %9.1f %9.1f   %6.2f %% %7.1f   %s\n", l, 100 * c / hz / s, u / s, a / s,
               100 * b / hz / s, bu / s, g
    }'
}

# measure_beside MODE LABEL GOAL: measure beside a bare window of its own,
# started for this state alone in MODE (--marquee, --band): the floor of the
# state's motion in Qt.
measure_beside() {
    local mode=$1 label=$2 goal=$3
    wanted "$label" || return 0
    "$build_dir/bench/bare_window" "bare-${mode#--}" "$mode" >/dev/null 2>&1 &
    floor_pid=$!
    measure "$label" "$goal" "$floor_pid"
    kill "$floor_pid" 2>/dev/null || true
    wait "$floor_pid" 2>/dev/null || true  # its status is that of the kill
    floor_pid=
}

# Speech into the speaker sink, over and over, for the live session.
speak() {
    local wav=$run_dir/speech.wav
    espeak-ng -v zh -s 150 -w "$wav" "今天的会议讨论了项目进度和下周计划，请大家按时提交报告。我们下午三点再开一次短会。"
    while :; do paplay -d sv_speaker "$wav" || sleep 1; done
}

"$build_dir/bench/bare_window" bare-reference >/dev/null 2>&1 &
bare_pid=$!

printf '%-30s %10s %9s %9s   %8s %7s   %s\n' state "CPU" "UI wk/s" "all wk/s" "ref CPU" "ref wk" goal
start_sonvale
drive wait:authPage
measure "sign-in" "<= 0.02 %, ~0.2 wk/s"

drive signin:$phone:$password
measure_beside --marquee "home signed in (marquee)" "<= 0.5 % (ref: bare marquee)"

window=$(xdotool search --onlyvisible --pid "$sonvale_pid" 2>/dev/null | head -1 || true)
if [ -n "$window" ]; then
    xdotool windowunmap "$window"
    measure "home, window unmapped" "0 %, no timer"
    xdotool windowmap "$window"
fi

drive card:transcribeCard:recordTranscribePage
speak >/dev/null 2>&1 &
speech_pid=$!
measure_beside --band "live transcription, speech" "<= 3 % (ref: bare band)"
sleep 10  # the recording outlasts the review's measurement
kill "$speech_pid" 2>/dev/null || true
wait "$speech_pid" 2>/dev/null || true
speech_pid=

wanted "review page playing" || wanted "library, 1,000 projects" || exit 0
drive click:endButton wait:homePage click:nav_file wait:filePage row:fileTable:detailTranscribePage click:playButton \
    wait:pauseButton
measure "review page playing" "<= 1 %"

stop_sonvale
wanted "library, 1,000 projects" || exit 0
drive fill:"$home/share/sonvale":1000
start_sonvale
drive wait:homePage click:nav_file wait:filePage
measure "library, 1,000 projects" "<= 0.02 %, ~0.2 wk/s"
