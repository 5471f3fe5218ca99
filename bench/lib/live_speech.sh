# Sourced by the whole-program benchmarks of a live session (idle_cost.sh,
# live_heap_bench.sh): speech for the speaker. The caller sets run_dir and
# has started the private PulseAudio (sv_start_pulse, its sv_speaker sink).

# speak: espeak-ng's Chinese voice into $run_dir/speech.wav, then played
# into the speaker sink over and over; run it in the background.
speak() {
    local wav=$run_dir/speech.wav
    espeak-ng -v zh -s 150 -w "$wav" "今天的会议讨论了项目进度和下周计划，请大家按时提交报告。我们下午三点再开一次短会。"
    while :; do paplay -d sv_speaker "$wav" || sleep 1; done
}

# wait_for_speech: until speak has written its WAV (10 s at most).
wait_for_speech() {
    local _
    for _ in $(seq 1 100); do [ -s "$run_dir/speech.wav" ] && break; sleep 0.1; done
}
