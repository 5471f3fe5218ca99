#include "shared/lazy/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lazy {

namespace {

[[noreturn]] void giveUp(const char* what, const char* name, const char* reason) {
    std::fprintf(stderr, "sonvale: cannot %s %s: %s\n", what, name, reason ? reason : "unknown error");
    std::abort();
}

void* handleOf(const Library& library) {
    // dlopen counts its own references; one handle per library is kept for
    // the process, so the lock only guards the first open.
    static std::mutex lock;
    static struct Opened {
        const char* soname;
        void* handle;
    } opened[8];
    static int count = 0;
    const std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(opened[i].soname, library.soname) == 0) return opened[i].handle;
    void* handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) giveUp("load", library.soname, ::dlerror());
    if (count < static_cast<int>(sizeof opened / sizeof opened[0])) opened[count++] = {library.soname, handle};
    return handle;
}

}  // namespace

void* symbol(const Library& library, const char* name) {
    void* handle = handleOf(library);
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (!address) giveUp("find", name, ::dlerror());
    return address;
}

}  // namespace lazy
