// A WAV file as the player opens it: any bytes, every frame read in blocks,
// and seeks into and past the data.
#include <vector>

#include "app/services/player/wav_stream_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch::write("input.wav", data, size);
    auto opened = WavStreamReader::open(path);
    if (!opened) return 0;
    WavStreamReader& reader = *opened.value();
    const WavFormat& format = reader.format();
    FUZZ_CHECK(format.channels > 0 && format.blockAlign > 0);
    // The size is that of the whole file, so a frame count claiming more audio than the file holds
    // aborts here.
    FUZZ_CHECK(reader.frames() >= 0 && reader.frames() * format.blockAlign <= std::int64_t(size));
    (void)reader.duration();
    constexpr size_t kBlock = 97;
    // A read counts frames, not samples: 97 stereo frames need 194 floats.
    std::vector<float> out(kBlock * size_t(format.channels));
    std::int64_t total = 0;
    while (const size_t n = reader.read(out.data(), kBlock)) {
        FUZZ_CHECK(n <= kBlock);
        // NaN fails both comparisons, so it aborts too.
        for (size_t i = 0; i < n * size_t(format.channels); ++i) FUZZ_CHECK(out[i] >= -1.0f && out[i] <= 1.0f);
        total += std::int64_t(n);
    }
    // A read of 0 ends the loop, and it may come only once every frame was handed out.
    FUZZ_CHECK(total == reader.frames());
    // With 100 frames the targets are 50, -5 and 107; each must land within 0 to 100, the end
    // included.
    for (const std::int64_t frame : {reader.frames() / 2, std::int64_t(-5), reader.frames() + 7}) {
        reader.seekFrame(frame);
        FUZZ_CHECK(reader.framePosition() >= 0 && reader.framePosition() <= reader.frames());
        (void)reader.read(out.data(), kBlock);
    }
    return 0;
}
