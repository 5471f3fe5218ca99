#!/usr/bin/env bash
# Whether a live session's memory follows its work or its hours: the real
# sonvale under an Xvfb of its own, signed in to the cloud simulator (which
# answers the speech with its default results: one every 25 packets, every
# third final), a live transcription of speech played into the speaker
# over and over in real time for SV_HEAP_MINUTES (60) minutes. Every
# SV_HEAP_SAMPLE_SECONDS (30) s it samples the program's anonymous memory
# (RssAnon) and the live transcript's journal (one line per final piece:
# the text the session holds, in its stored form).
#
# It prints the samples, then the least-squares slope of the anonymous
# memory from minute SV_HEAP_FIT_FROM (10) in MB/h beside the journal's
# (what the transcript itself needs, counted apart), its bytes per recognised
# sentence, and the difference: the growth beyond the transcript's own size.
# Goal: <= 1 MB/h beyond the transcript (<= 8 MB over an 8-hour day).
#
# Usage: bench/live_heap_bench.sh   (SV_BUILD_DIR names the build, default
# build/, a Release or RelWithDebInfo one; SV_PROGRAM_DIR another build's
# bin/). Not part of CI: it takes the hour. SV_HEAP_SAMPLES=FILE keeps the
# samples (seconds, RssAnon kB, journal bytes, journal lines).
# SV_HEAP_TRACK=FILE runs the program under heaptrack and leaves its heap
# profile in FILE.zst (heaptrack_print --print-leaks FILE.zst; attribution,
# not for the slope: heaptrack's own tables grow with the run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${SV_BUILD_DIR:-$root/build}
program_dir=${SV_PROGRAM_DIR:-$build_dir/bin}
minutes=${SV_HEAP_MINUTES:-60}
every=${SV_HEAP_SAMPLE_SECONDS:-30}
fit_from=${SV_HEAP_FIT_FROM:-10}
phone=13800138000
password=sonvale123

source "$root/scripts/lib/services.sh"
source "$root/scripts/lib/cloud_sim.sh"
source "$root/scripts/lib/ostra_sim.sh"
run_dir=$(mktemp -d /tmp/sv-heap.XXXXXX)
xvfb_pid= sonvale_pid= speech_pid= tracker_pid=
cleanup() {
    set +e  # a process that already ended must not stop the cleanup
    [ -n "$speech_pid" ] && kill "$speech_pid" 2>/dev/null
    [ -n "$sonvale_pid" ] && kill "$sonvale_pid" 2>/dev/null && wait "$sonvale_pid" 2>/dev/null
    [ -n "$tracker_pid" ] && wait "$tracker_pid" 2>/dev/null  # heaptrack writes its profile out
    stop_services
    rm -rf "$run_dir"
}
trap cleanup EXIT

bench_name=live_heap_bench
source "$root/bench/lib/drive_program.sh"
require Xvfb xdotool espeak-ng paplay pactl -- "$program_dir"/sonvale "$program_dir"/cloud-sim "$program_dir"/ostra-sim "$build_dir"/bench/ui_drive
source "$root/bench/lib/live_speech.sh"

start_services  # with the recorder simulator: the live session needs the recorder

anon_kb() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }
# "BYTES LINES" of the live journal (its head line left out of the lines).
journal_size() {
    local f
    f=$(find "$home/share" -name live_transcript.journal -print -quit 2>/dev/null)
    if [ -n "$f" ]; then
        echo "$(stat -c %s "$f") $(($(wc -l <"$f") - 1))"
    else
        echo "0 0"
    fi
}

if [ -n "${SV_HEAP_TRACK:-}" ]; then
    command -v heaptrack >/dev/null || { echo "live_heap_bench: heaptrack is missing" >&2; exit 1; }
    # The program runs as heaptrack's child; its pid is the one sampled.
    XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config \
    SONVALE_INSPECT_SOCKET=$socket QT_QPA_PLATFORM=xcb LC_ALL=en_US.UTF-8 \
        heaptrack -o "$SV_HEAP_TRACK" "$program_dir/sonvale" >>"$run_dir/sonvale.out" 2>&1 &
    tracker_pid=$!
    for _ in $(seq 1 100); do
        sonvale_pid=$(pgrep -P "$tracker_pid" -x sonvale || true)
        [ -n "$sonvale_pid" ] && break
        sleep 0.1
    done
    [ -n "$sonvale_pid" ] || { echo "live_heap_bench: the program did not start under heaptrack" >&2; exit 1; }
else
    start_sonvale
fi
drive wait:authPage signin:$phone:$password card:transcribeCard:recordTranscribePage
speak >/dev/null 2>&1 &
speech_pid=$!
wait_for_speech

samples=${SV_HEAP_SAMPLES:-$run_dir/samples}
: >"$samples"
printf '%6s %10s %12s %9s  %s\n' min "anon MB" "journal KB" sentences load
t0=$(date +%s)
end=$((t0 + minutes * 60))
while :; do
    now=$(date +%s)
    kill -0 "$sonvale_pid" 2>/dev/null || { echo "live_heap_bench: the program ended" >&2; exit 1; }
    read -r jbytes jlines < <(journal_size)
    kb=$(anon_kb "$sonvale_pid")
    echo "$((now - t0)) $kb $jbytes $jlines" >>"$samples"
    awk -v s="$((now - t0))" -v kb="$kb" -v jb="$jbytes" -v jl="$jlines" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
        'BEGIN { printf "%6.1f %10.2f %12.1f %9d  %s\n", s / 60, kb / 1024, jb / 1024, jl, load }'
    [ "$now" -ge "$end" ] && break
    sleep $((every - ($(date +%s) - now) > 0 ? every - ($(date +%s) - now) : 1))
done

# Least-squares slopes from minute fit_from, in MB/h.
awk -v from="$((fit_from * 60))" '
    $1 >= from { n++; x = $1 / 3600; sx += x; sxx += x * x
                 y = $2 / 1024; sy += y; sxy += x * y
                 j = $3 / 1048576; sj += j; sxj += x * j
                 if (n == 1) { t0 = $1; l0 = $4; b0 = $3; a0 = $2 } t1 = $1; l1 = $4; b1 = $3; a1 = $2 }
    END {
        if (n < 3) { print "live_heap_bench: too few samples after minute " from / 60 > "/dev/stderr"; exit 1 }
        d = n * sxx - sx * sx
        heap = (n * sxy - sx * sy) / d
        text = (n * sxj - sx * sj) / d
        printf "anonymous memory from minute %d: %.2f MB/h (%+.2f MB over %.1f min, %d samples)\n",
               from / 60, heap, (a1 - a0) / 1024, (t1 - t0) / 60, n
        if (l1 > l0) printf "transcript: %.2f MB/h, %.0f bytes per recognised sentence (%d sentences)\n",
                            text, (b1 - b0) / (l1 - l0), l1 - l0
        printf "beyond the transcript: %.2f MB/h   goal <= 1 MB/h\n", heap - text
    }' "$samples"
