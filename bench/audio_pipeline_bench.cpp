// CPU cost of the whole recording pipeline against standard tools.
// Ours: ten minutes of 48 kHz stereo speaker and microphone input, in 10 ms
// packets, each stream downmixed and converted to 16 kHz, mixed, written as
// WAV and encoded to the Opus packet file, all on one thread. The input is
// real speech: espeak-ng speaks a Chinese paragraph (speaker) and an
// English one (microphone) into WAV files, as the whole-program tests make
// their speech, resampled to 48 kHz stereo before any timing and looped. A
// tone costs the encoder a fraction of what speech costs, which would make
// the rest look larger than it is; without espeak-ng the benchmark says so
// and falls back to tones.
// Tools: the same ten minutes of speaker input through sox (downmix and
// 16 kHz) piped into opusenc. Both report CPU seconds and the multiple of
// real time; the summary line gives the ratio.
//
// The encoder's share: the Opus encoder's settings are fixed by the
// recording format, so what the pipeline itself costs is the rest.
// BM_EncoderAlone takes the exact 16 kHz mix that the pipeline encodes
// (gathered through the PCM callback in an untimed run) and times only the
// encoder over it, frame by frame, as the pipeline calls it. The summary
// line gives the rest, (pipeline - encoder) / pipeline.
// Two whole runs a few seconds apart also take whatever the machine's load
// did in between, which on a shared machine moves the rest by several
// points either way. So BM_EncoderAlone also pairs them in slices: 20 s of
// audio through the pipeline, then the encoder alone over that slice's
// frames, 30 times over (a fraction of a second each, so both sides of a
// pair meet the same load); each pair gives the rest of its slice, and the
// summary prints their median and range. The goal is judged on that median.
// Goal: everything but the encoder <= 8 % of the pipeline's CPU.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "runner/audio/audio_factory.h"
#include "runner/audio/opus_util.h"
#include "runner/audio/sample_convert.h"

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 600;
constexpr size_t kPacketFrames = 480;  // 10 ms

double g_pipelineCpu = 0;
double g_toolsCpu = 0;
double g_encoderCpu = 0;
constexpr int kPairs = 30;
std::vector<double> g_pairRests;  // (pipeline - encoder) / pipeline of each slice

pid_t spawn(const std::vector<std::string>& argv, int in, int out);

// One second of a tone with some noise; the fallback input.
std::vector<float> oneSecond(double hz, uint32_t seed) {
    std::vector<float> out(size_t(kRate) * kChannels);
    for (size_t i = 0; i < size_t(kRate); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) * 0.05f;
        const float v = 0.4f * float(std::sin(2 * std::numbers::pi * hz * double(i) / kRate)) + noise;
        out[2 * i] = v;
        out[2 * i + 1] = 0.8f * v;
    }
    return out;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("sv_bench_") + std::to_string(getpid()) + name))
        .string();
}

// The 16-bit PCM of a WAV file as 48 kHz stereo floats (linear
// interpolation), padded with silence to whole seconds; empty when the file
// is not such a WAV.
std::vector<float> wavAs48kStereo(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    const auto u32 = [&](size_t at) {
        return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    const auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return {};
    uint32_t rate = 0, channels = 0, bits = 0;
    std::vector<float> mono;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
        // espeak-ng writes an unknown length into the data chunk when it streams.
        const size_t size = std::min<size_t>(u32(at + 4), bytes.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            channels = u16(at + 10);
            rate = u32(at + 12);
            bits = u16(at + 22);
        } else if (id == "data" && bits == 16 && channels > 0) {
            for (size_t i = at + 8; i + 2 * channels <= at + 8 + size; i += 2 * channels)
                mono.push_back(float(int16_t(u16(i))) / 32768.0f);
        }
        at += 8 + size + (size & 1);
    }
    if (mono.empty() || rate == 0) return {};
    const size_t frames = size_t(double(mono.size()) * kRate / rate);
    const size_t padded = (frames + kRate - 1) / kRate * kRate;
    std::vector<float> out(padded * kChannels, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        const double x = double(i) * rate / kRate;
        const size_t j = std::min(size_t(x), mono.size() - 1);
        const size_t k = std::min(j + 1, mono.size() - 1);
        const float v = float(mono[j] + (mono[k] - mono[j]) * (x - double(j)));
        out[2 * i] = v;
        out[2 * i + 1] = 0.8f * v;
    }
    return out;
}

// `text` spoken by espeak-ng in `voice`, as wavAs48kStereo gives it; the
// tone when espeak-ng cannot be had.
std::vector<float> speech(const char* voice, const char* text, double fallbackHz, uint32_t seed) {
    const std::string wav = tempPath(std::string("_speech_").append(voice).append(".wav").c_str());
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = spawn({"espeak-ng", "-v", voice, "-s", "150", "-w", wav, text}, devnull, devnull);
    close(devnull);
    int status = 0;
    std::vector<float> out;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        out = wavAs48kStereo(wav);
    std::filesystem::remove(wav);
    if (!out.empty()) return out;
    std::fprintf(stderr,
                 "audio_pipeline_bench: espeak-ng is missing; a tone stands in for speech, which makes the "
                 "encoder's share too small\n");
    return oneSecond(fallbackHz, seed);
}

// The input, made before any timing starts: making it is no part of the pipeline.
const std::vector<float>& speakerInput() {
    static const auto input =
        speech("zh",
               "今天的会议讨论了项目进度和下周计划，请大家按时提交报告。我们下午三点再开一次短会，"
               "会上每个小组说明本周完成的工作和遇到的问题。",
               440, 1);
    return input;
}
const std::vector<float>& micInput() {
    static const auto input = speech("en",
                                     "Thanks everyone for joining. Let us go through the open items one by one, "
                                     "starting with the release schedule and the test results from last week.",
                                     1000, 2);
    return input;
}

// The input as the captures feed it, some seconds at a time, each stream
// looped from where the last feed left it.
class PipelineFeed {
public:
    void feed(AudioFactory& factory, int seconds) {
        const auto& speaker = speakerInput();
        const auto& mic = micInput();
        const size_t packet = kPacketFrames * kChannels;
        for (size_t p = 0; p < size_t(seconds) * (size_t(kRate) / kPacketFrames); ++p) {
            factory.mixer().pushMic(m_mic.convert(std::span(mic).subspan(m_micAt, packet)));
            factory.mixer().pushSpeaker(m_speaker.convert(std::span(speaker).subspan(m_speakerAt, packet)));
            m_micAt = (m_micAt + packet) % mic.size();
            m_speakerAt = (m_speakerAt + packet) % speaker.size();
        }
    }

private:
    Mono16kConverter m_speaker{kRate, kChannels}, m_mic{kRate, kChannels};
    size_t m_speakerAt = 0, m_micAt = 0;  // whole seconds long, so packets never straddle the end
};

// The ten minutes through a factory writing `wav` and `opus`.
void runPipeline(AudioFactory& factory) {
    PipelineFeed().feed(factory, kSeconds);
    benchmark::DoNotOptimize(factory.stop());
}

// Encodes `frames` whole frames of `mix` from frame `first` on, as the pipeline calls the encoder.
void encodeFrames(OpusUtil& encoder, std::span<const int16_t> mix, size_t first, size_t frames,
                  std::vector<uint8_t>& framed) {
    const auto frame = size_t(encoder.frameSize());
    for (size_t at = first * frame; at + frame <= mix.size() && at < (first + frames) * frame; at += frame) {
        encoder.encode(mix.subspan(at, frame), framed);
        benchmark::DoNotOptimize(framed.data());
    }
}

// A slice of the pipeline, then the encoder alone over about that slice's
// frames, kPairs times; the encoder keeps its state from pair to pair.
void pairInSlices(std::span<const int16_t> mix, const std::string& wav, const std::string& opus) {
    AudioFactory factory(nullptr, nullptr, wav, opus, true);
    PipelineFeed feed;
    OpusUtil encoder;
    if (!encoder.create(kTargetRate, 1)) return;
    std::vector<uint8_t> framed;
    const size_t framesPerPair = mix.size() / size_t(encoder.frameSize()) / kPairs;
    for (int pair = 0; pair < kPairs; ++pair) {
        double start = processCpuSeconds();
        feed.feed(factory, kSeconds / kPairs);
        const double pipeline = processCpuSeconds() - start;
        start = processCpuSeconds();
        encodeFrames(encoder, mix, size_t(pair) * framesPerPair, framesPerPair, framed);
        const double encoderCpu = processCpuSeconds() - start;
        g_pairRests.push_back((pipeline - encoderCpu) / pipeline);
    }
    benchmark::DoNotOptimize(factory.stop());
}

void BM_Pipeline(benchmark::State& state) {
    const std::string wav = tempPath(".wav"), opus = tempPath(".opus");
    speakerInput();
    micInput();
    for (auto _ : state) {
        const double start = processCpuSeconds();
        {
            AudioFactory factory(nullptr, nullptr, wav, opus, true);
            runPipeline(factory);
        }
        g_pipelineCpu = processCpuSeconds() - start;
        state.SetIterationTime(g_pipelineCpu);
    }
    std::filesystem::remove(wav);
    std::filesystem::remove(opus);
    state.counters["cpu_s"] = g_pipelineCpu;
    state.counters["x_realtime"] = kSeconds / g_pipelineCpu;
}
BENCHMARK(BM_Pipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_EncoderAlone(benchmark::State& state) {
    const std::string wav = tempPath("_mix.wav"), opus = tempPath("_mix.opus");
    std::vector<int16_t> mix;
    mix.reserve(size_t(kTargetRate) * kSeconds + 4096);
    {
        AudioFactory factory(nullptr, nullptr, wav, opus, true);
        factory.setPcmCallback(
            [&mix](std::span<const int16_t> chunk) { mix.insert(mix.end(), chunk.begin(), chunk.end()); });
        runPipeline(factory);
    }
    for (auto _ : state) {
        OpusUtil encoder;
        if (!encoder.create(kTargetRate, 1)) return state.SkipWithError("no Opus encoder");
        std::vector<uint8_t> framed;
        const double start = processCpuSeconds();
        encodeFrames(encoder, mix, 0, mix.size(), framed);
        g_encoderCpu = processCpuSeconds() - start;
        state.SetIterationTime(g_encoderCpu);
    }
    pairInSlices(mix, wav, opus);
    std::filesystem::remove(wav);
    std::filesystem::remove(opus);
    state.counters["cpu_s"] = g_encoderCpu;
    state.counters["frames"] = double(mix.size() / 640);
}
BENCHMARK(BM_EncoderAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Spawns a program with the given stdin and stdout (no shell); -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double childCpu(pid_t pid, bool& ok) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SoxIntoOpusenc(benchmark::State& state) {
    const auto& speaker = speakerInput();
    const std::string opus = tempPath("_tools.opus");
    for (auto _ : state) {
        int input[2], link[2];
        // Close-on-exec, so no child keeps another's pipe end open and every one sees its end of input.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(link, O_CLOEXEC) != 0) return state.SkipWithError("pipe failed");
        const pid_t sox = spawn({"sox", "-q", "-t", "f32", "-r", "48000", "-c", "2", "-", "-t", "s16", "-", "remix",
                                 "1v0.7,2v0.3", "rate", "16000"},
                                input[0], link[1]);
        const pid_t opusenc = spawn(
            {"opusenc", "--quiet", "--raw", "--raw-rate", "16000", "--raw-chan", "1", "--framesize", "40", "-", opus},
            link[0], -1);
        close(input[0]);
        close(link[0]);
        close(link[1]);
        if (sox < 0 || opusenc < 0) {
            close(input[1]);
            return state.SkipWithError("sox or opusenc is missing (scripts/setup installs them)");
        }
        // The same ten minutes of speaker input, looped as the pipeline loops it.
        const auto* bytes = reinterpret_cast<const char*>(speaker.data());
        const size_t size = speaker.size() * sizeof(float);
        bool ok = true;
        for (size_t left = size_t(kSeconds) * kRate * kChannels * sizeof(float); left > 0 && ok;) {
            const size_t chunk = std::min(left, size);
            for (size_t at = 0; at < chunk && ok;) {
                const ssize_t n = write(input[1], bytes + at, chunk - at);
                if (n <= 0) ok = false;
                at += size_t(n > 0 ? n : 0);
            }
            left -= chunk;
        }
        close(input[1]);
        g_toolsCpu = childCpu(sox, ok) + childCpu(opusenc, ok);
        if (!ok) return state.SkipWithError("the tool pipeline failed");
        state.SetIterationTime(g_toolsCpu);
    }
    std::filesystem::remove(opus);
    state.counters["cpu_s"] = g_toolsCpu;
    state.counters["x_realtime"] = kSeconds / g_toolsCpu;
}
BENCHMARK(BM_SoxIntoOpusenc)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_pipelineCpu > 0 && g_encoderCpu > 0)
        std::printf("pipeline %.2f s CPU, of which the Opus encoder %.2f s: the rest is %.1f %%\n", g_pipelineCpu,
                    g_encoderCpu, 100 * (g_pipelineCpu - g_encoderCpu) / g_pipelineCpu);
    if (!g_pairRests.empty()) {
        std::vector<double> rests = g_pairRests;
        std::sort(rests.begin(), rests.end());
        std::printf("paired in %d slices: the rest is %.1f %% in the median pair (%.1f to %.1f %%) (goal <= 8 %%)\n",
                    kPairs, 100 * rests[rests.size() / 2], 100 * rests.front(), 100 * rests.back());
    }
    if (g_pipelineCpu > 0 && g_toolsCpu > 0)
        std::printf(
            "10 min of 48 kHz stereo: pipeline (speaker + microphone) %.2f s CPU = %.0fx real time; "
            "sox | opusenc (speaker only) %.2f s CPU = %.0fx real time; pipeline uses %.2f of the tools' CPU\n",
            g_pipelineCpu, kSeconds / g_pipelineCpu, g_toolsCpu, kSeconds / g_toolsCpu, g_pipelineCpu / g_toolsCpu);
    return 0;
}
