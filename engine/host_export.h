#pragma once
// Marks a host function as exported to the component and looks such functions
// up from the component's side.
//
// The host is linked with its symbols exported; the component resolves them by
// name at run time (dlsym on the whole process), so a function the host lacks
// is a null binding rather than a load failure.

#include <dlfcn.h>

#define HOST_EXPORT __attribute__((visibility("default")))

namespace engine {

// Null when the running host does not export `name`. Thread-safe.
template <typename Fn>
Fn lookupHostFunction(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace engine
