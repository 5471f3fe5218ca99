/*
 * Maps and installs a signal stack for the calling thread, then undoes both at destruction; a null
 * m_stack means nothing was installed and nothing needs undoing.
 */
#include "engine/thread_alt_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace engine {

ThreadAltStack::ThreadAltStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    // The crash report's backtrace needs room beyond the minimum.
    const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    // Four times the system minimum, but at least 64 KiB: a minimum of 20000 gives 80000 bytes. A
    // failed sysconf counts as 0.
    const std::size_t size = std::max<std::size_t>(64 * 1024, minimum > 0 ? static_cast<std::size_t>(minimum) * 4 : 0);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return;
    }
    m_stack = memory;
    m_size = size;
}

ThreadAltStack::~ThreadAltStack() {
    if (!m_stack) return;
    // Switched off before unmapping, or a signal in between would run on memory already gone.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(m_stack, m_size);
}

}  // namespace engine
