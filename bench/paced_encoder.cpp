// The encoder's part of the live session's floor (bench/idle_cost.sh): libopus
// at the recording's settings (16 kHz mono, 40 ms frames, the audio
// application, libopus's defaults otherwise) encoding the speech of a WAV
// file over and over, paced in real time, a frame each 40 ms, the packets
// thrown away. Usage: paced_encoder SPEECH.wav (16-bit PCM, any rate, the
// first channel taken, brought to 16 kHz by linear interpolation). Runs
// until it is ended.
#include <opus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = kRate / 25;

std::vector<int16_t> readSpeech(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u16 = [&](size_t at) { return uint16_t(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    if (file.size() < 44 || std::memcmp(file.data(), "RIFF", 4) != 0) return {};
    int channels = 1, rate = kRate;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = u32(at + 4);
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && at + 16 <= file.size()) {
            channels = u16(at + 10);
            rate = int(u32(at + 12));
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            std::vector<int16_t> in16;
            for (size_t i = at + 8; i + 1 < std::min<size_t>(file.size(), at + 8 + size); i += 2 * size_t(channels))
                in16.push_back(int16_t(u16(i)));
            std::vector<int16_t> out;
            const double step = double(rate) / kRate;
            for (double x = 0; x + 1 < double(in16.size()); x += step) {
                const size_t i = size_t(x);
                const double f = x - double(i);
                out.push_back(int16_t(in16[i] * (1 - f) + in16[i + 1] * f));
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: paced_encoder SPEECH.wav\n");
        return 2;
    }
    std::vector<int16_t> speech = readSpeech(argv[1]);
    if (speech.size() < size_t(kFrame)) {
        std::fprintf(stderr, "paced_encoder: no 16-bit speech in %s\n", argv[1]);
        return 1;
    }
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || !encoder) return 1;
    std::vector<unsigned char> packet(4000);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (size_t at = 0;; at += kFrame) {
        if (at + kFrame > speech.size()) at = 0;
        if (opus_encode(encoder, speech.data() + at, kFrame, packet.data(), int(packet.size())) < 0) return 1;
        next.tv_nsec += 40'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
