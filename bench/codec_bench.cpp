// How fast the channel codec moves the audio events: one 40 ms PCM chunk
// (1280 bytes at 16 kHz mono 16-bit) wrapped as method arguments.
#include <benchmark/benchmark.h>

#include "engine/standard_codec.h"

using namespace engine;

static void BM_EncodePcmEvent(benchmark::State& state) {
    EncodableValue args = Bytes(1280, 0x11);
    for (auto _ : state) benchmark::DoNotOptimize(encodeMethodCall({"onPcmData", args}));
}
BENCHMARK(BM_EncodePcmEvent);

static void BM_DecodePcmEvent(benchmark::State& state) {
    const Bytes wire = encodeMethodCall({"onPcmData", Bytes(1280, 0x11)});
    for (auto _ : state) benchmark::DoNotOptimize(decodeMethodCall(wire.data(), wire.size()));
}
BENCHMARK(BM_DecodePcmEvent);

BENCHMARK_MAIN();
