#pragma once
// Checks of how the component is put together that fail loudly in debug and
// sanitizer builds (SONVALE_CHECKS) and cost nothing in a release build: a
// call on a UI-thread singleton from another thread, and a process-wide slot
// filled twice (see HookSlot). Any thread; never blocks.

namespace fw {

#if defined(SONVALE_CHECKS)
inline constexpr bool kChecksOn = true;
#else
inline constexpr bool kChecksOn = false;
#endif

// True on the thread of the application object, the UI thread, and while
// there is no application object (static set-up, a test of pure code): no
// other thread can be told from it then.
bool onUiThread();

// Ends the process naming `where` (the singleton's entry point).
[[noreturn]] void uiThreadFault(const char* where);

// At the entry points of the singletons that the UI thread alone may use:
// off that thread the process ends naming `where`, in checked builds; a
// release build compiles it to nothing.
inline void assertUiThread(const char* where) {
    if constexpr (kChecksOn) {
        if (!onUiThread()) uiThreadFault(where);
    }
}

// A wiring fault, named by `what`: in checked builds it ends the process; in
// a release build it is written as a Qt warning and the caller goes on (a
// refused install keeps the slot as it was).
void wiringFault(const char* what);

}  // namespace fw
