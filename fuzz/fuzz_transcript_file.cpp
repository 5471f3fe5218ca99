// A transcript file's text as it is read back from the project folder.
#include "app/models/tovmar/segment.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto segments = tovmar::decodeTranscript(fuzz::text(data, size));
    if (!segments) return 0;
    // What reads, writes back to text that reads as the same segments.
    const std::string text = tovmar::encodeTranscript(segments.value());
    const auto again = tovmar::decodeTranscript(text);
    FUZZ_CHECK(again.isOk());
    FUZZ_CHECK(again.value() == segments.value());
    return 0;
}
