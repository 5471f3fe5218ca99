// The Opus encoder and the sample-rate converter of the recorder, opened on
// first use (see lazy_library.h).
#include <opus/opus.h>
#include <samplerate.h>

#include "shared/lazy/lazy_library.h"

namespace {
// The soname carries the library's ABI version, so it has to match the headers included above,
// whose types pass through these wrappers unchanged.
const lazy::Library kOpus{"libopus.so.0"};
const lazy::Library kSamplerate{"libsamplerate.so.0"};
}  // namespace

extern "C" {

// Same name and C signature as the header declares, so callers need no change. The macro is the
// whole body, so it also supplies the return value.
OpusEncoder* opus_encoder_create(opus_int32 Fs, int channels, int application, int* error) {
    SV_LAZY_FORWARD(kOpus, opus_encoder_create, Fs, channels, application, error);
}
// frame_size counts samples per channel: 20 ms at 48 kHz is 960, mono or stereo. A negative result
// is an error code for opus_strerror.
opus_int32 opus_encode(OpusEncoder* st, const opus_int16* pcm, int frame_size, unsigned char* data,
                       opus_int32 max_data_bytes) {
    SV_LAZY_FORWARD(kOpus, opus_encode, st, pcm, frame_size, data, max_data_bytes);
}
void opus_encoder_destroy(OpusEncoder* st) { SV_LAZY_FORWARD(kOpus, opus_encoder_destroy, st); }
const char* opus_strerror(int error) { SV_LAZY_FORWARD(kOpus, opus_strerror, error); }

SRC_STATE* src_new(int converter_type, int channels, int* error) {
    SV_LAZY_FORWARD(kSamplerate, src_new, converter_type, channels, error);
}
SRC_STATE* src_delete(SRC_STATE* state) { SV_LAZY_FORWARD(kSamplerate, src_delete, state); }
// Nonzero is an error code for src_strerror.
int src_process(SRC_STATE* state, SRC_DATA* data) { SV_LAZY_FORWARD(kSamplerate, src_process, state, data); }
const char* src_strerror(int error) { SV_LAZY_FORWARD(kSamplerate, src_strerror, error); }

}  // extern "C"
