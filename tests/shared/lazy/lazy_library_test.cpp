/*
 * Calls PulseAudio, Opus, libsamplerate and libudev functions by their ordinary names and compares
 * results, so arguments and return values are both exercised. A parameterized death test then asks
 * the lazy loader for a library or function that does not exist. Each case carries its inputs and
 * the expected error text.
 */
#include <gtest/gtest.h>

#include <libudev.h>
#include <opus/opus.h>
#include <pulse/pulseaudio.h>
#include <samplerate.h>

#include <string>

#include "shared/lazy/lazy_library.h"

namespace {

// The forwarders pass their arguments through and give back the real
// functions' results: each library's own error texts.
TEST(LazyLibrary, ForwardersCallTheRealFunctions) {
    EXPECT_STREQ(pa_strerror(PA_ERR_ACCESS), "Access denied");
    EXPECT_STREQ(opus_strerror(OPUS_BAD_ARG), "invalid argument");
    EXPECT_STREQ(src_strerror(0), "No error.");

    // Starts as a non-OK value, so the later check shows that the pointer argument was written
    // through.
    int error = -1;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(error, OPUS_OK);
    // 320 samples at 16000 Hz mono make 20 ms, a frame length Opus accepts.
    opus_int16 silence[320] = {};
    unsigned char packet[400];
    EXPECT_GT(opus_encode(encoder, silence, 320, packet, sizeof packet), 0);
    opus_encoder_destroy(encoder);

    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    EXPECT_TRUE(pa_sample_spec_valid(&spec));
    // One second is 16000 frames of one 2-byte sample, hence 32000 bytes.
    EXPECT_EQ(pa_usec_to_bytes(1000000, &spec), 32000u);

    udev* context = udev_new();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(udev_unref(context), nullptr);
}

struct LazyMissingCase {
    const char* name;
    const char* soname;
    const char* function;
    const char* message;
};

inline void PrintTo(const LazyMissingCase& c, std::ostream* os) { *os << c.name; }

class LazyLibraryMissing : public ::testing::TestWithParam<LazyMissingCase> {};

// A broken installation ends the process with a message naming what is
// missing, never a call through a null address.
TEST_P(LazyLibraryMissing, EndsTheProcessNamingIt) {
    const auto& c = GetParam();
    const lazy::Library library{c.soname};
    // The statement runs in a child process, and the message is matched as a regular expression
    // against its stderr.
    EXPECT_DEATH(lazy::symbol(library, c.function), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, LazyLibraryMissing,
                         ::testing::Values(LazyMissingCase{"library", "libsonvale-absent.so.0", "anything",
                                                           "cannot load libsonvale-absent.so.0"},
                                           LazyMissingCase{"function", "libopus.so.0", "opus_no_such_function",
                                                           "cannot find opus_no_such_function"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
