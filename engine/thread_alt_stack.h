#pragma once
// Gives the calling thread an alternate signal stack for as long as the
// guard lives, so the crash handler still runs when the thread overflows its
// own stack (a fatal signal on an exhausted stack has nowhere else to run).
// Put one at the top of every thread body the program starts:
//
//     std::thread([] { engine::ThreadAltStack altStack; ... });
//
// A thread that already has one (the main thread) keeps it and the guard does
// nothing. Never blocks; never fails towards the caller (without memory the
// thread simply runs without one). Not movable; destroy it on its thread.

#include <cstddef>

namespace engine {

class ThreadAltStack {
public:
    ThreadAltStack();
    ~ThreadAltStack();
    ThreadAltStack(const ThreadAltStack&) = delete;
    ThreadAltStack& operator=(const ThreadAltStack&) = delete;

    // True when this guard installed the stack (and frees it at the end).
    bool installed() const { return m_stack != nullptr; }

private:
    void* m_stack = nullptr;
    std::size_t m_size = 0;
};

}  // namespace engine
