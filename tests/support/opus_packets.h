#pragma once
// Framed Opus packets as the host sends them: a 2-byte big-endian length and
// one packet of 640 samples (40 ms at 16 kHz mono) of a tone.

#include <QByteArray>

#include <opus/opus.h>

#include <cmath>
#include <numbers>
#include <vector>

inline std::vector<QByteArray> framedOpusPackets(int count, double hz = 440) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<QByteArray> packets;
    std::vector<opus_int16> pcm(640);
    unsigned char out[1500];
    for (int p = 0; p < count && encoder; ++p) {
        for (int i = 0; i < 640; ++i)
            pcm[size_t(i)] = opus_int16(8000 * std::sin(2 * std::numbers::pi * hz * (p * 640 + i) / 16000.0));
        const int n = opus_encode(encoder, pcm.data(), 640, out, sizeof out);
        if (n <= 0) break;
        QByteArray framed;
        framed.append(char(n >> 8)).append(char(n & 0xff)).append(reinterpret_cast<const char*>(out), n);
        packets.push_back(framed);
    }
    if (encoder) opus_encoder_destroy(encoder);
    return packets;
}
