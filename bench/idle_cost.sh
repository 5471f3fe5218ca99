#!/usr/bin/env bash
# What the program costs the machine while a user only looks at it: the real
# sonvale under an Xvfb of its own, with the cloud and recorder simulators
# and a private PulseAudio, beside a bare Qt window of the same size
# (bench/bare_window) measured in the same run. For each state it samples
# over SV_IDLE_SECONDS (30) s the CPU share of a core (utime + stime of
# /proc/PID/stat) and the wake-ups per second (voluntary + involuntary
# context switches) of the UI thread and of all threads.
#
# Each state is printed beside its floor, measured in the same seconds of
# the same run (the ratio column: the program's CPU over the floor's), and
# the load average at its end.
#
# States and goals (share of one core):
#   sign-in                      <= 0.02 %, about 0.2 wake-ups/s
#   home signed in (marquee)     <= 1.1 x its floor: a bare window moving two
#                                ready-made strips of the chips' size a pixel
#                                each 25 ms (bench/bare_window --marquee)
#   home, window unmapped        0 %, no timer
#   live transcription, speech   <= 1.25 x its floors summed: a bare window
#                                repainting a band of the toolbar waveform's
#                                size every 20 ms with the recognised text
#                                appended to a bare text view at the same
#                                moments (bare_window --band-text), and
#                                libopus at the recording's settings encoding
#                                the same speech paced in real time, sending
#                                each packet and writing the PCM to a WAV
#                                (bench/paced_encoder --send-and-write); per
#                                thread: the window thread <= 1.2 x the bare
#                                window's, the capture thread <= 1.05 x the
#                                encoder's
#   live session, window unmapped  the UI thread <= 0.3 % (the UI CPU column)
#   review page playing          <= 1 %: the recorded project playing
#   review playing (fits the view) the same recording with a transcript that
#                                fits the view, a piece every 1.18 s
#                                (ui_drive transcript:…:fits)
#   review playing, 100 / 1,500 / 15,000 pieces  <= 1.2 x its floor: a
#                                bare list of as many lines at the
#                                transcript's place and size, following the
#                                same playhead (bare_window --scroll) on an
#                                X server of its own; each side counted with
#                                its X server, per thread (schedstat); and
#                                no length above 1.2 x another. The review
#                                that fits is printed beside them.
#   library of 1,000 projects    <= 0.02 %, about 0.2 wake-ups/s
#
# Usage: bench/idle_cost.sh   (SV_BUILD_DIR names the build, default build/;
# build it first; SV_IDLE_DISPLAY, a free X display number, is used instead
# of one Xvfb picks; SV_IDLE_SHOTS, a folder, gets a screenshot of each
# state). SV_IDLE_STATES, an extended regular expression, picks the
# states measured by name (SV_IDLE_STATES=live measures only the live
# session, SV_IDLE_STATES="review playing" both reviews: the long one is
# judged against the short one); the states before a picked one are still
# passed through. SV_IDLE_ROUNDS (1) repeats the review states, the
# lengths alternated, and prints min / median / max of each; each round
# also opens each review SV_IDLE_OPENS (5) times, timed from the click to
# the page drawn (goal: 15,000 pieces <= 1.3 x the one that fits). The figures
# are ratios and shares, so they hold on a busy machine; run it a few
# times and take the medians.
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

source "$root/scripts/lib/services.sh"
source "$root/scripts/lib/cloud_sim.sh"
source "$root/scripts/lib/ostra_sim.sh"
run_dir=$(mktemp -d /tmp/sv-idle.XXXXXX)
xvfb_pid= sonvale_pid= bare_pid= floor_pid= speech_pid= encoder_pid=
cleanup() {
    set +e  # a process that already ended must not stop the cleanup
    [ -n "$speech_pid" ] && kill "$speech_pid" 2>/dev/null
    [ -n "$encoder_pid" ] && kill "$encoder_pid" 2>/dev/null
    [ -n "$sonvale_pid" ] && kill "$sonvale_pid" 2>/dev/null && wait "$sonvale_pid" 2>/dev/null
    [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null
    [ -n "$floor_pid" ] && kill "$floor_pid" 2>/dev/null && wait "$floor_pid" 2>/dev/null
    [ -n "${floor_xvfb_pid:-}" ] && kill "$floor_xvfb_pid" 2>/dev/null
    stop_services
    rm -rf "$run_dir"
}
trap cleanup EXIT

bench_name=idle_cost
source "$root/bench/lib/drive_program.sh"
require Xvfb xdotool espeak-ng paplay pactl -- "$program_dir"/sonvale "$program_dir"/cloud-sim "$program_dir"/ostra-sim "$build_dir"/bench/bare_window \
    "$build_dir"/bench/ui_drive "$build_dir"/bench/paced_encoder

# A display number of the caller's own, or a free one; a private home, as
# a new user has it (logging off, as by default).
start_services "${SV_IDLE_DISPLAY:-}"
ticks=$(getconf CLK_TCK)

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

# CPU ticks of the UI thread (the process's main thread).
ui_ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }
# The summed CPU ticks and UI-thread switches of the processes named.
ticks_of() { local p t=0; for p in "$@"; do t=$((t + $(cpu_ticks "$p"))); done; echo "$t"; }
switches_of() { local p t=0; for p in "$@"; do t=$((t + $(switches "$p" "$p"))); done; echo "$t"; }

# measure LABEL GOAL [REFERENCE_PID...]: samples sonvale and its floor (the
# bare window unless other processes are named, summed) side by side. The
# ratio is sonvale's CPU over the floor's in the same seconds; the last
# figure is kept in $last_cpu for a later state's ratio.
last_cpu=0
measure() {
    local label=$1 goal=$2
    shift 2
    local refs=("$@")
    [ ${#refs[@]} -gt 0 ] || refs=("$bare_pid")
    wanted "$label" || return 0
    sleep "$settle"
    # SV_IDLE_SHOTS names a folder for a screenshot of each state.
    if [ -n "${SV_IDLE_SHOTS:-}" ] && command -v import >/dev/null; then
        mkdir -p "$SV_IDLE_SHOTS"
        import -window root "$SV_IDLE_SHOTS/${label//[^A-Za-z0-9]/_}.png" 2>/dev/null || true
    fi
    local c0 ui0 u0 b0 bu0 t0 c1 ui1 u1 a b1 bu1 t1
    thread_switches "$sonvale_pid" >"$run_dir/threads0"
    thread_ns "$sonvale_pid" >"$run_dir/ns0"
    thread_ns "${refs[0]}" >"$run_dir/floor_ns0"
    [ -z "$encoder_pid" ] || thread_ns "$encoder_pid" >"$run_dir/encoder_ns0"
    c0=$(cpu_ticks "$sonvale_pid") ui0=$(ui_ticks "$sonvale_pid") u0=$(switches "$sonvale_pid" "$sonvale_pid")
    b0=$(ticks_of "${refs[@]}") bu0=$(switches_of "${refs[@]}")
    t0=$(date +%s.%N)
    sleep "$seconds"
    c1=$(cpu_ticks "$sonvale_pid") ui1=$(ui_ticks "$sonvale_pid") u1=$(switches "$sonvale_pid" "$sonvale_pid")
    thread_switches "$sonvale_pid" >"$run_dir/threads1"
    thread_ns "$sonvale_pid" >"$run_dir/ns1"
    thread_ns "${refs[0]}" >"$run_dir/floor_ns1"
    [ -z "$encoder_pid" ] || thread_ns "$encoder_pid" >"$run_dir/encoder_ns1"
    a=$(switches_between "$run_dir/threads0" "$run_dir/threads1")
    b1=$(ticks_of "${refs[@]}") bu1=$(switches_of "${refs[@]}")
    t1=$(date +%s.%N)
    measured_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    last_cpu=$(awk -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN { printf "%.4f", 100 * c / hz / (t1 - t0) }')
    awk -v l="$label" -v g="$goal" -v c="$((c1 - c0))" -v ui="$((ui1 - ui0))" -v u="$((u1 - u0))" -v a="$a" \
        -v b="$((b1 - b0))" -v bu="$((bu1 - bu0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
        s = t1 - t0
        ratio = b > 0 ? sprintf("%6.2f", c / b) : "     -"
        printf "%-34s %7.2f %% %7.2f %% %8.1f %8.1f   %6.2f %% %7.1f %s  %5s   %s\n", l, 100 * c / hz / s, 100 * ui / hz / s,
               u / s, a / s, 100 * b / hz / s, bu / s, ratio, load, g
    }'
}

# measure_beside MODE LABEL GOAL [OTHER_PID...]: measure beside a bare window
# of its own, started for this state alone in MODE (--marquee, --band): the
# floor of the state's motion in Qt, with the other floors named summed in.
measure_beside() {
    local mode=$1 label=$2 goal=$3
    shift 3
    wanted "$label" || return 0
    "$build_dir/bench/bare_window" "bare-${mode#--}" "$mode" >/dev/null 2>&1 &
    floor_pid=$!
    measure "$label" "$goal" "$floor_pid" "$@"
    kill "$floor_pid" 2>/dev/null || true
    wait "$floor_pid" 2>/dev/null || true  # its status is that of the kill
    floor_pid=
}

# measure_against FIGURE LABEL GOAL: measure beside the bare window, then
# the ratio to FIGURE, another state's CPU in this run (its floor).
measure_against() {
    local floor=$1 label=$2 goal=$3
    wanted "$label" || return 0
    measure "$label" "$goal"
    awk -v f="$floor" -v c="$last_cpu" 'BEGIN { if (f > 0) printf "%-34s %6.2f x its floor (%.2f %% / %.2f %%)\n", "", c / f, c, f }'
}

source "$root/bench/lib/live_speech.sh"

# The review's floor runs on an X server of its own, so that the X
# server's CPU counts with the side that made it.
floor_xvfb_pid= floor_display=
start_floor_display() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$run_dir/floor-display" 2>/dev/null &
    floor_xvfb_pid=$!
    for _ in $(seq 1 100); do [ -s "$run_dir/floor-display" ] && break; sleep 0.1; done
    floor_display=":$(cat "$run_dir/floor-display")"
}
stop_floor_display() {
    [ -n "$floor_xvfb_pid" ] && kill "$floor_xvfb_pid" 2>/dev/null && wait "$floor_xvfb_pid" 2>/dev/null
    floor_xvfb_pid=
}
# CPU nanoseconds (schedstat) of each thread of process $1: "TID NAME NS".
thread_ns() {
    local t
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(tr ' ' '_' <"$t/comm" 2>/dev/null) $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0)"
    done
}
# The nanoseconds between two thread_ns snapshots, of thread $3 alone when
# given (threads that ended between them are left out).
ns_between() {
    awk -v only="${3:-}" 'NR == FNR { before[$1] = $3; next }
        only == "" || $1 == only { d += $3 - (($1 in before) ? before[$1] : 0) } END { printf "%.0f\n", d }' "$1" "$2"
}

# measure_review LABEL PIECES ROUND: the playing review beside the bare
# list of as many lines at the transcript's place (on the floor's display),
# per thread: the program, its UI thread, its X server, its other threads;
# the floor and its X server. Appends the figures to $review_results.
measure_review() {
    local label=$1 pieces=$2 round=$3 count place window_xy
    count=$pieces
    [ "$pieces" = fits ] && count=8
    place=$("$build_dir/bench/ui_drive" "$socket" rect:reviewTranscript | tail -1)
    window_xy=$(xdotool getwindowgeometry "$(xdotool search --onlyvisible --pid "$sonvale_pid" | head -1)" |
        awk '/Position/ { split($2, p, ","); print p[1] "," p[2] }')
    place=$(awk -v r="$place" -v o="$window_xy" 'BEGIN { split(r, a, ","); split(o, b, ",");
        printf "%d,%d,%d,%d", a[1] - b[1], a[2] - b[2], a[3], a[4] }')
    DISPLAY=$floor_display "$build_dir/bench/bare_window" "bare-list" --scroll "$count" "$place" >/dev/null 2>&1 &
    floor_pid=$!
    sleep "$settle"
    local t0 t1 p0 p1 x0 x1 f0 f1 fx0 fx1
    thread_ns "$sonvale_pid" >"$run_dir/ns0"
    x0=$(thread_ns "$xvfb_pid" | awk '{ s += $3 } END { printf "%.0f\n", s }')
    f0=$(thread_ns "$floor_pid" | awk '{ s += $3 } END { printf "%.0f\n", s }')
    fx0=$(thread_ns "$floor_xvfb_pid" | awk '{ s += $3 } END { printf "%.0f\n", s }')
    t0=$(date +%s.%N)
    sleep "$seconds"
    thread_ns "$sonvale_pid" >"$run_dir/ns1"
    x1=$(thread_ns "$xvfb_pid" | awk '{ s += $3 } END { printf "%.0f\n", s }')
    f1=$(thread_ns "$floor_pid" | awk '{ s += $3 } END { printf "%.0f\n", s }')
    fx1=$(thread_ns "$floor_xvfb_pid" | awk '{ s += $3 } END { printf "%.0f\n", s }')
    t1=$(date +%s.%N)
    kill "$floor_pid" 2>/dev/null || true
    wait "$floor_pid" 2>/dev/null || true
    floor_pid=
    p1=$(ns_between "$run_dir/ns0" "$run_dir/ns1")
    local ui
    ui=$(ns_between "$run_dir/ns0" "$run_dir/ns1" "$sonvale_pid")
    awk -v l="$label" -v pieces="$pieces" -v round="$round" -v p="$p1" -v ui="$ui" -v x="$((x1 - x0))" \
        -v f="$((f1 - f0))" -v fx="$((fx1 - fx0))" -v t0="$t0" -v t1="$t1" -v fits="${fits_cpu:-0}" \
        -v load="$(cut -d' ' -f1 /proc/loadavg)" -v out="$review_results" 'BEGIN {
        s = (t1 - t0) * 1e7  # ns per percent of a core
        prog = (p + x) / s; floor = (f + fx) / s
        ratio = floor > 0 ? prog / floor : 0
        printf "%-34s %7.3f %% %7.3f %% %7.3f %% %7.3f %%   %7.3f %% %7.3f %% %7.2f %7s  %5s\n", l " #" round, prog, ui / s,
               x / s, (p - ui) / s, floor, fx / s, ratio, (fits > 0 ? sprintf("%.2f", prog / fits) : "-"), load
        printf "%s %f %f %f %f %f %f %f %s\n", pieces, prog, ui / s, x / s, (p - ui) / s, floor, fx / s, ratio, load >> out
    }'
    [ "$pieces" = fits ] && fits_cpu=$(awk -v p="$p1" -v x="$((x1 - x0))" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.4f", (p + x) / ((t1 - t0) * 1e7) }')
    return 0
}

# review_summary: min / median / max of each figure per length over the
# rounds, and each length against the others (the goal: every length
# <= 1.2x its bare list, and none above 1.2x another).
review_summary() {
    [ -s "$review_results" ] || return 0
    echo "review playing over ${rounds} rounds: min / median / max (program and floor each with its X server)"
    printf '%-10s %-22s %-22s %-22s %-22s %-22s\n' pieces "program %" "UI thread %" "its X server %" "floor + X %" \
        "ratio to floor"
    local pieces col
    for pieces in fits 100 1500 15000; do
        grep -q "^$pieces " "$review_results" || continue
        printf '%-10s' "$pieces"
        for col in 2 3 4 6 8; do
            awk -v p="$pieces" -v c="$col" '$1 == p { print $c }' "$review_results" | sort -g |
                awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
                       printf " %6.3f %6.3f %6.3f     ", a[1], m, a[NR] }'
        done
        echo
    done
    local medians=()
    for pieces in 100 1500 15000; do
        grep -q "^$pieces " "$review_results" || continue
        medians+=("$(awk -v p="$pieces" '$1 == p { print $2 }' "$review_results" | sort -g |
            awk -v p="$pieces" '{ a[NR] = $1 } END { print p, (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')")
    done
    [ ${#medians[@]} -gt 1 ] && printf '%s\n' "${medians[@]}" | sort -k2 -g |
        awk '{ p[NR] = $1; m[NR] = $2 } END { if (m[1] > 0) printf "dearest length (%s) over the cheapest (%s): %.2f x (goal <= 1.2)\n", p[NR], p[1], m[NR] / m[1] }'
    echo "goal: each length <= 1.2 x its bare list (the ratio's median)"
    [ -s "$open_results" ] || return 0
    echo "review open, click to its page drawn (XTest to DAMAGE), ms: min / median / max over $((rounds * opens)) opens"
    for pieces in fits 100 1500 15000; do
        grep -q "^$pieces " "$open_results" || continue
        awk -v p="$pieces" '$1 == p { print $2 }' "$open_results" | sort -g |
            awk -v p="$pieces" '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
                printf "%-10s %8.2f %8.2f %8.2f\n", p, a[1], m, a[NR] }'
    done | tee "$run_dir/open_medians.txt"
    awk '{ m[$1] = $3 } END { if (("fits" in m) && ("15000" in m) && m["fits"] > 0)
        printf "review open, 15,000 pieces / fits: %.2f x (goal <= 1.3)\n", m["15000"] / m["fits"] }' "$run_dir/open_medians.txt"
}

# thread_share BEFORE AFTER SECONDS WHICH: the % of a core that the thread
# WHICH ("main", the process's first thread, or a thread name) took
# between two thread_ns snapshots; every thread of the name summed, and
# "all" every thread.
thread_share() {
    awk -v which="$4" -v s="$3" 'NR == FNR { before[$1] = $3; next }
        { pick = which == "all" || $2 == which || (which == "main" && FNR == 1) }
        pick { d += $3 - (($1 in before) ? before[$1] : 0) }
        END { printf "%.2f", d / 1e7 / s }' "$1" "$2"
}

"$build_dir/bench/bare_window" bare-reference >/dev/null 2>&1 &
bare_pid=$!
# Shown before sonvale starts: without a window manager the window mapped
# last stacks on top, and a bare window over sonvale takes the clicks.
for _ in $(seq 1 100); do
    xdotool search --onlyvisible --pid "$bare_pid" >/dev/null 2>&1 && break
    sleep 0.1
done

printf '%-34s %9s %9s %8s %8s   %8s %7s %6s  %5s   %s\n' state "CPU" "UI CPU" "UI wk/s" "all wk/s" "floor" "fl wk" "ratio" load goal
start_sonvale
drive wait:authPage
measure "sign-in" "<= 0.02 %, ~0.2 wk/s"

drive signin:$phone:$password
measure_beside --marquee "home signed in (marquee)" "<= 1.1 x floor (bare strips, same size and motion)"

window=$(xdotool search --onlyvisible --pid "$sonvale_pid" 2>/dev/null | head -1 || true)
if [ -n "$window" ]; then
    xdotool windowunmap "$window"
    measure "home, window unmapped" "0 %, no timer"
    xdotool windowmap "$window"
fi

drive card:transcribeCard:recordTranscribePage
speak >/dev/null 2>&1 &
speech_pid=$!
# The live floors: the waveform's band redrawn with the recognised text
# appended beneath it at the simulator's moments, and libopus at the
# recording's settings on the same speech, paced in real time, its packets
# sent on a loopback WebSocket-framed connection and its PCM written to a WAV.
wait_for_speech
# Started only when measured: a background child killed before its exec
# runs this script's exit trap, which would stop every service.
if wanted "live transcription, speech"; then
    "$build_dir/bench/paced_encoder" "$run_dir/speech.wav" --send-and-write "$run_dir" >/dev/null 2>&1 &
    encoder_pid=$!
    measure_beside --band-text "live transcription, speech" "<= 1.25 x floor (band + text, encoder + send + WAV)" \
        "$encoder_pid"
    # Per thread, beside the floor that does its work: the window thread
    # beside the band with its text, the capture thread (the speaker's,
    # which mixes and encodes) beside the encoder that sends and writes.
    for side in "window thread:main:main:<= 1.2 x" "capture thread:SpeakerCapture:all:<= 1.05 x"; do
        IFS=: read -r name mine theirs goal <<<"$side"
        if [ "$theirs" = main ]; then floor_file=$run_dir/floor_ns; else floor_file=$run_dir/encoder_ns; fi
        awk -v n="$name" -v a="$(thread_share "$run_dir/ns0" "$run_dir/ns1" "$measured_seconds" "$mine")" \
            -v b="$(thread_share "$floor_file"0 "$floor_file"1 "$measured_seconds" "$theirs")" -v g="$goal" \
            'BEGIN { printf "  %-32s %7.2f %%  floor %6.2f %%  ratio %5.2f   goal %s its floor\n", n, a, b, (b > 0 ? a / b : 0), g }'
    done
    kill "$encoder_pid" 2>/dev/null || true
    wait "$encoder_pid" 2>/dev/null || true
    encoder_pid=
fi
# Without a window manager there is no minimising; unmapped is what Qt
# reports for both.
if [ -n "$window" ] && wanted "live session, window unmapped"; then
    xdotool windowunmap "$window"
    measure "live session, window unmapped" "UI CPU <= 0.3 %"
    xdotool windowmap "$window"
    sleep 1
fi
# The recording outlasts the review's measurement, also when no live state
# was measured above.
if wanted "live transcription, speech" || wanted "live session, window unmapped"; then
    sleep 10
else
    sleep $((settle + seconds + 2))
fi
kill "$speech_pid" 2>/dev/null || true
wait "$speech_pid" 2>/dev/null || true
speech_pid=

review_states=("review page playing" "review playing (fits the view)" "review playing, 100 pieces"
    "review playing, 1,500 pieces" "review playing, 15,000 pieces")
wanted_review=
for name in "${review_states[@]}"; do wanted "$name" && wanted_review=1; done
[ -n "$wanted_review" ] || wanted "library, 1,000 projects" || exit 0
drive click:endButton wait:homePage click:nav_file wait:filePage row:fileTable:detailTranscribePage click:playButton \
    wait:pauseButton
measure "review page playing" "<= 1 %"

# The recording with a transcript that fits the view, a piece every 1.18 s,
# then with transcripts of 100, 1,500 and 15,000 pieces, a line each: each
# played beside its floor, a bare list of as many lines of the same place
# and size following the same playhead (bare_window --scroll) on an X
# server of its own, so that each side's X server is counted with it.
# SV_IDLE_ROUNDS rounds alternate the lengths; each figure is printed per
# round, then as min / median / max over the rounds.
stop_sonvale
wanted_lengths=
for name in "${review_states[@]:1}"; do wanted "$name" && wanted_lengths=1; done
if [ -n "$wanted_lengths" ]; then
    start_floor_display
    rounds=${SV_IDLE_ROUNDS:-1}
    opens=${SV_IDLE_OPENS:-5}
    review_results=$run_dir/review.txt open_results=$run_dir/opens.txt
    printf '%-34s %9s %9s %9s %9s   %9s %9s %7s %7s  %5s\n' "review playing, per thread" "program" "UI" "its X" \
        "others" "floor" "its X" "ratio" "/fits" load
    for round in $(seq 1 "$rounds"); do
        fits_cpu=
        for pieces in fits 100 1500 15000; do
            label="review playing, $(echo "$pieces" | sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta') pieces"
            [ "$pieces" = fits ] && label="review playing (fits the view)"
            wanted "$label" || [ "$pieces" = fits ] || continue
            if [ "$pieces" = fits ]; then drive transcript:"$home/share/sonvale":80:fits
            else drive transcript:"$home/share/sonvale":"$pieces"; fi
            start_sonvale
            drive wait:homePage click:nav_file wait:filePage
            # The review's open, from the click to its page drawn, before it plays.
            drive opens:fileTable:detailTranscribePage:backButton:"$opens" |
                awk -v p="$pieces" '/^open / { print p, $2 }' >>"$open_results"
            drive row:fileTable:detailTranscribePage click:playButton wait:pauseButton
            measure_review "$label" "$pieces" "$round"
            stop_sonvale
        done
    done
    review_summary
    stop_floor_display
fi

wanted "library, 1,000 projects" || exit 0
drive fill:"$home/share/sonvale":1000
start_sonvale
drive wait:homePage click:nav_file wait:filePage
measure "library, 1,000 projects" "<= 0.02 %, ~0.2 wk/s"
