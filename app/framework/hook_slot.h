#pragma once
// A process-wide slot through which a lower layer calls up into a higher
// one (a service opening a page's windows, a shared page folder removing
// other pages' controllers). One wiring file of app/main fills every slot
// once at start and empties them at shutdown; a second fill while one is in
// place is a wiring fault (fw::wiringFault: loud in debug and sanitizer
// builds) and is refused, so a late installer can never replace the hook
// the others were wired with. UI thread only; never blocks.

#include <optional>
#include <type_traits>
#include <utility>

#include "app/framework/checks.h"

namespace fw {

// `Hook` is a callable (std::function) or a value (a struct of callables, a
// widget pointer); the slot holds at most one.
template <class Hook>
class HookSlot {
public:
    // `name` says which slot a fault is about ("AppUpdater::setWindows").
    explicit HookSlot(const char* name) : m_name(name) {}

    // Fills the slot. False, and a wiring fault, when it is filled already.
    // An empty callable or a null pointer empties it instead.
    bool install(Hook hook) {
        assertUiThread(m_name);
        if constexpr (std::is_constructible_v<bool, const Hook&>) {
            if (!static_cast<bool>(hook)) {
                clear();
                return true;
            }
        }
        if (m_hook) {
            wiringFault(m_name);
            return false;
        }
        m_hook.emplace(std::move(hook));
        return true;
    }
    void clear() {
        assertUiThread(m_name);
        m_hook.reset();
    }
    bool installed() const { return m_hook.has_value(); }
    // The hook, or null while the slot is empty.
    const Hook* get() const { return m_hook ? &*m_hook : nullptr; }

private:
    const char* m_name;
    std::optional<Hook> m_hook;
};

}  // namespace fw
