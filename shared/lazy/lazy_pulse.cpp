// PulseAudio, opened on first use (see lazy_library.h): the functions that
// capture (runner/audio) and playback (app/services/player) call.
#include <pulse/pulseaudio.h>

#include "shared/lazy/lazy_library.h"

namespace {
// Defines the PulseAudio functions under their own C names, so the program's calls bind to these
// bodies and not to libpulse directly. Each body keeps the real address in a static of its own,
// filled by lazy::symbol on the first call, and hands arguments and result through unchanged. They
// share only kPulse: whichever runs first opens the library, and later ones just look up their
// name. A function the installed library lacks goes unnoticed until its first call, which ends the
// process.
const lazy::Library kPulse{"libpulse.so.0"};
}

extern "C" {

// With no arguments the macro's variadic part is empty and the body ends in a plain real() call.
// dlsym searches the opened library's handle, so it finds the real function and not this one of
// the same name, which would call itself.
pa_mainloop* pa_mainloop_new(void) { SV_LAZY_FORWARD(kPulse, pa_mainloop_new); }
void pa_mainloop_free(pa_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_mainloop_free, m); }
pa_mainloop_api* pa_mainloop_get_api(pa_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_mainloop_get_api, m); }
int pa_mainloop_prepare(pa_mainloop* m, int timeout) { SV_LAZY_FORWARD(kPulse, pa_mainloop_prepare, m, timeout); }
int pa_mainloop_poll(pa_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_mainloop_poll, m); }
int pa_mainloop_dispatch(pa_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_mainloop_dispatch, m); }

pa_threaded_mainloop* pa_threaded_mainloop_new(void) { SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_new); }
void pa_threaded_mainloop_free(pa_threaded_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_free, m); }
int pa_threaded_mainloop_start(pa_threaded_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_start, m); }
void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_stop, m); }
// The mainloop passed in came from the library, which is thus already open: a first call costs
// only a symbol lookup, done before the real lock is taken.
void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_lock, m); }
void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) { SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_unlock, m); }
pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m) {
    SV_LAZY_FORWARD(kPulse, pa_threaded_mainloop_get_api, m);
}

pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name) {
    SV_LAZY_FORWARD(kPulse, pa_context_new, mainloop, name);
}
void pa_context_unref(pa_context* c) { SV_LAZY_FORWARD(kPulse, pa_context_unref, c); }
int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api) {
    SV_LAZY_FORWARD(kPulse, pa_context_connect, c, server, flags, api);
}
void pa_context_disconnect(pa_context* c) { SV_LAZY_FORWARD(kPulse, pa_context_disconnect, c); }
int pa_context_errno(const pa_context* c) { SV_LAZY_FORWARD(kPulse, pa_context_errno, c); }
// The const has to match the header: functions with C linkage cannot be overloaded, so a differing
// parameter list fails to compile.
pa_context_state_t pa_context_get_state(const pa_context* c) { SV_LAZY_FORWARD(kPulse, pa_context_get_state, c); }
// The callback goes to the library as it is, with no wrapper between. The returned operation is
// the caller's to release with pa_operation_unref.
pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_context_get_server_info, c, cb, userdata);
}
pa_operation* pa_context_get_sink_info_by_name(pa_context* c, const char* name, pa_sink_info_cb_t cb, void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_context_get_sink_info_by_name, c, name, cb, userdata);
}
pa_operation* pa_context_get_source_info_by_name(pa_context* c, const char* name, pa_source_info_cb_t cb,
                                                 void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_context_get_source_info_by_name, c, name, cb, userdata);
}

void pa_operation_cancel(pa_operation* o) { SV_LAZY_FORWARD(kPulse, pa_operation_cancel, o); }
void pa_operation_unref(pa_operation* o) { SV_LAZY_FORWARD(kPulse, pa_operation_unref, o); }
pa_operation_state_t pa_operation_get_state(const pa_operation* o) {
    SV_LAZY_FORWARD(kPulse, pa_operation_get_state, o);
}

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map) {
    SV_LAZY_FORWARD(kPulse, pa_stream_new, c, name, ss, map);
}
void pa_stream_unref(pa_stream* s) { SV_LAZY_FORWARD(kPulse, pa_stream_unref, s); }
int pa_stream_connect_playback(pa_stream* s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags,
                               const pa_cvolume* volume, pa_stream* sync_stream) {
    SV_LAZY_FORWARD(kPulse, pa_stream_connect_playback, s, dev, attr, flags, volume, sync_stream);
}
int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags) {
    SV_LAZY_FORWARD(kPulse, pa_stream_connect_record, s, dev, attr, flags);
}
int pa_stream_disconnect(pa_stream* s) { SV_LAZY_FORWARD(kPulse, pa_stream_disconnect, s); }
pa_stream_state_t pa_stream_get_state(const pa_stream* p) { SV_LAZY_FORWARD(kPulse, pa_stream_get_state, p); }
pa_operation* pa_stream_cork(pa_stream* s, int b, pa_stream_success_cb_t cb, void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_stream_cork, s, b, cb, userdata);
}
pa_operation* pa_stream_drain(pa_stream* s, pa_stream_success_cb_t cb, void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_stream_drain, s, cb, userdata);
}
// data and nbytes point at the caller's own variables, which the real function fills. The fragment
// still belongs to the stream until pa_stream_drop.
int pa_stream_peek(pa_stream* p, const void** data, size_t* nbytes) {
    SV_LAZY_FORWARD(kPulse, pa_stream_peek, p, data, nbytes);
}
int pa_stream_drop(pa_stream* p) { SV_LAZY_FORWARD(kPulse, pa_stream_drop, p); }
size_t pa_stream_readable_size(const pa_stream* p) { SV_LAZY_FORWARD(kPulse, pa_stream_readable_size, p); }
// With a null free_cb the library copies data before returning; otherwise it keeps the pointer and
// calls free_cb when done, so the buffer has to live until then.
int pa_stream_write(pa_stream* p, const void* data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset,
                    pa_seek_mode_t seek) {
    SV_LAZY_FORWARD(kPulse, pa_stream_write, p, data, nbytes, free_cb, offset, seek);
}
void pa_stream_set_write_callback(pa_stream* p, pa_stream_request_cb_t cb, void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_stream_set_write_callback, p, cb, userdata);
}
int pa_stream_get_time(pa_stream* s, pa_usec_t* r_usec) { SV_LAZY_FORWARD(kPulse, pa_stream_get_time, s, r_usec); }
int pa_stream_get_latency(pa_stream* s, pa_usec_t* r_usec, int* negative) {
    SV_LAZY_FORWARD(kPulse, pa_stream_get_latency, s, r_usec, negative);
}
const pa_timing_info* pa_stream_get_timing_info(pa_stream* s) { SV_LAZY_FORWARD(kPulse, pa_stream_get_timing_info, s); }
pa_operation* pa_stream_update_timing_info(pa_stream* s, pa_stream_success_cb_t cb, void* userdata) {
    SV_LAZY_FORWARD(kPulse, pa_stream_update_timing_info, s, cb, userdata);
}

int pa_sample_spec_valid(const pa_sample_spec* spec) { SV_LAZY_FORWARD(kPulse, pa_sample_spec_valid, spec); }
// Plain arithmetic, but a first call still opens the library if nothing has. At 48000 Hz with two
// 16-bit channels, 10000 microseconds are 480 frames of 4 bytes, so 1920 bytes.
size_t pa_usec_to_bytes(pa_usec_t t, const pa_sample_spec* spec) { SV_LAZY_FORWARD(kPulse, pa_usec_to_bytes, t, spec); }
// The text comes from the library itself, so a failure to open libpulse cannot be reported through
// here; lazy::symbol ends the process first.
const char* pa_strerror(int error) { SV_LAZY_FORWARD(kPulse, pa_strerror, error); }

}  // extern "C"
