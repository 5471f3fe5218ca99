// The encoder's part of the live session's floor (bench/idle_cost.sh): libopus
// at the recording's settings (16 kHz mono, 40 ms frames, the audio
// application, libopus's defaults otherwise) encoding the speech of a WAV
// file over and over, paced in real time, a frame each 40 ms, the packets
// thrown away. Usage: paced_encoder SPEECH.wav (16-bit PCM, any rate, the
// first channel taken, brought to 16 kHz by linear interpolation). Runs
// until it is ended.
//
// `paced_encoder SPEECH.wav --send-and-write DIR` also does the rest of what
// the live session does with each frame: the packet goes out as a masked
// WebSocket binary frame (the 2-byte big-endian length, then the packet)
// on a loopback TCP connection to a child process that reads and drops it,
// and the frame's PCM is written to DIR/floor.wav, a write per frame and
// the header's sizes brought up to date each second, as the recorder does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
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

// A loopback connection whose far end is a child process that drains it;
// -1 when it cannot be made.
int drainedConnection() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (fork() == 0) {
        const int peer = accept(listener, nullptr, nullptr);
        char sink[4096];
        while (peer >= 0 && read(peer, sink, sizeof sink) > 0) {
        }
        _exit(0);
    }
    close(listener);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A client's masked binary frame holding the length-prefixed packet.
std::vector<unsigned char> webSocketFrame(const unsigned char* packet, int size, uint32_t mask) {
    std::vector<unsigned char> payload{static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    payload.insert(payload.end(), packet, packet + size);
    std::vector<unsigned char> frame{0x82};
    if (payload.size() < 126) {
        frame.push_back(static_cast<unsigned char>(0x80 | payload.size()));
    } else {
        frame.insert(frame.end(), {0x80 | 126, static_cast<unsigned char>(payload.size() >> 8),
                                   static_cast<unsigned char>(payload.size())});
    }
    const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                  static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
    frame.insert(frame.end(), key, key + 4);
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ key[i % 4]);
    return frame;
}

void putLe32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 44-byte header of 16 kHz mono 16-bit PCM holding dataBytes.
std::vector<unsigned char> wavHeader(uint32_t dataBytes) {
    std::vector<unsigned char> h(44, 0);
    std::memcpy(&h[0], "RIFF", 4);
    putLe32(&h[4], 36 + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    putLe32(&h[16], 16);
    h[20] = 1;  // PCM
    h[22] = 1;  // mono
    putLe32(&h[24], kRate);
    putLe32(&h[28], kRate * 2);
    h[32] = 2;
    h[34] = 16;
    std::memcpy(&h[36], "data", 4);
    putLe32(&h[40], dataBytes);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const bool sendAndWrite = argc == 4 && std::strcmp(argv[2], "--send-and-write") == 0;
    if (argc != 2 && !sendAndWrite) {
        std::fprintf(stderr, "usage: paced_encoder SPEECH.wav [--send-and-write DIR]\n");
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
    int peer = -1, wav = -1;
    if (sendAndWrite) {
        peer = drainedConnection();
        wav = open((std::string(argv[3]) + "/floor.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto header = wavHeader(0);
        if (peer < 0 || wav < 0 || write(wav, header.data(), header.size()) != ssize_t(header.size())) {
            std::fprintf(stderr, "paced_encoder: no loopback peer or no %s/floor.wav\n", argv[3]);
            return 1;
        }
    }
    uint32_t wavBytes = 0, frames = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (size_t at = 0;; at += kFrame) {
        if (at + kFrame > speech.size()) at = 0;
        const int size = opus_encode(encoder, speech.data() + at, kFrame, packet.data(), int(packet.size()));
        if (size < 0) return 1;
        if (sendAndWrite) {
            const auto frame = webSocketFrame(packet.data(), size, 0x9e3779b9u * ++frames);
            if (send(peer, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) return 1;
            const auto pcm = reinterpret_cast<const char*>(speech.data() + at);
            if (write(wav, pcm, kFrame * 2) != kFrame * 2) return 1;
            wavBytes += kFrame * 2;
            if (frames % 25 == 0) {
                const auto header = wavHeader(wavBytes);
                if (pwrite(wav, header.data(), header.size(), 0) != ssize_t(header.size())) return 1;
            }
        }
        next.tv_nsec += 40'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
