#pragma once
// Libraries that nothing before the first frame needs (recording, playback,
// the port listing, encryption), opened on their first call instead of at
// process start: every library loaded at start is paid for before the first
// frame (and the audio ones bring a dozen codec libraries of their own). The functions the program calls are defined here with the
// libraries' own declarations and forward to the real ones, so callers and
// headers stay as they are. Any thread; the first call of a function
// blocks while the library opens (once, under the C++ static-init lock).
// A library or function that cannot be found ends the process with a
// message naming it, as a missing library did at start before.

namespace lazy {

struct Library {
    const char* soname;  // as the linker would have recorded it, e.g. "libpulse.so.0"
};

// The address of `name` in `library`, opening the library on first use.
// Never null: a failure ends the process.
void* symbol(const Library& library, const char* name);

}  // namespace lazy

// The forwarding body of a function NAME of LIBRARY: resolves it once and
// calls it with the arguments given.
#define SV_LAZY_FORWARD(LIBRARY, NAME, ...)                                                     \
    static const auto real = reinterpret_cast<decltype(&::NAME)>(lazy::symbol(LIBRARY, #NAME)); \
    return real(__VA_ARGS__)
