#include "runner/window/wayland_link.h"

#include <QByteArray>
#include <QGuiApplication>

#include <dlfcn.h>
#include <cstdint>
#include <type_traits>

namespace {

// libwayland-client's C interface, as far as a registry listing needs it.
// The library is already loaded when Qt runs on Wayland (its platform plugin
// links it), so the host neither links it nor loads it anywhere else.
struct wl_display;
struct wl_proxy;
struct wl_interface;

struct RegistryListener {
    void (*global)(void* data, wl_proxy* registry, uint32_t name, const char* interface, uint32_t version);
    void (*globalRemove)(void* data, wl_proxy* registry, uint32_t name);
};

constexpr uint32_t kDisplayGetRegistry = 1;  // wl_display.get_registry

struct Client {
    wl_display* (*connect)(const char*) = nullptr;
    void (*disconnect)(wl_display*) = nullptr;
    int (*roundtrip)(wl_display*) = nullptr;
    wl_proxy* (*marshalFlags)(wl_proxy*, uint32_t, const wl_interface*, uint32_t, uint32_t, ...) = nullptr;
    int (*addListener)(wl_proxy*, void (**)(void), void*) = nullptr;
    void (*destroy)(wl_proxy*) = nullptr;
    uint32_t (*version)(wl_proxy*) = nullptr;
    const wl_interface* registryInterface = nullptr;

    bool load() {
        void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!library) return false;
        const auto find = [library](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
            return slot != nullptr;
        };
        const bool found = find(connect, "wl_display_connect") && find(disconnect, "wl_display_disconnect") &&
                           find(roundtrip, "wl_display_roundtrip") && find(marshalFlags, "wl_proxy_marshal_flags") &&
                           find(addListener, "wl_proxy_add_listener") && find(destroy, "wl_proxy_destroy") &&
                           find(version, "wl_proxy_get_version") && find(registryInterface, "wl_registry_interface");
        // The handle stays open: the library was loaded before us and stays.
        ::dlclose(library);
        return found;
    }
};

struct Search {
    QByteArray wanted;
    bool found = false;
};

void onGlobal(void* data, wl_proxy*, uint32_t, const char* interface, uint32_t) {
    auto search = static_cast<Search*>(data);
    if (search->wanted == interface) search->found = true;
}
void onGlobalRemove(void*, wl_proxy*, uint32_t) {}

}  // namespace

bool onWaylandPlatform() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

bool waylandCompositorOffers(const QString& interface) {
    if (!onWaylandPlatform()) return false;
    static Client client;
    static const bool loaded = client.load();
    if (!loaded) return false;
    // A connection of our own: a round trip on Qt's would dispatch its events here.
    wl_display* display = client.connect(nullptr);
    if (!display) return false;
    auto displayProxy = reinterpret_cast<wl_proxy*>(display);
    wl_proxy* registry = client.marshalFlags(displayProxy, kDisplayGetRegistry, client.registryInterface,
                                             client.version(displayProxy), 0, nullptr);
    Search search{interface.toUtf8()};
    static RegistryListener listener{&onGlobal, &onGlobalRemove};
    if (registry) {
        client.addListener(registry, reinterpret_cast<void (**)(void)>(&listener), &search);
        client.roundtrip(display);
        client.destroy(registry);
    }
    client.disconnect(display);
    return search.found;
}
