// Start-up timing for bench/startup_bench.sh: connects to DISPLAY, prints
// "ready" once it watches the root window, then waits for the first
// top-level window to be mapped and painted. It prints three lines:
//   the CLOCK_REALTIME instant (ns, the clock `date +%s%N` reads) of the map,
//   the instant of the first drawing into a mapped top-level window (the
//   X server's DAMAGE report: the first frame the user sees),
//   "uploads N.NN P": the pixels drawn into mapped top-level windows in the
//   SETTLE seconds (first argument, default 2) after that first frame, as
//   multiples of the window's area, and how many rectangles they came in;
//   a start that paints its window once shows 0.00.
// On a display of its own the only windows are the program's under test.
// Exits 1 when the display cannot be opened, DAMAGE is missing, or nothing
// is painted within 60 s.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

namespace {

long long nowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Watched {
    bool mapped = false;
    int width = 0;
    int height = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const double settleSeconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "map_watch: no display\n");
        return 1;
    }
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(connection, xcb_disconnect);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fprintf(stderr, "map_watch: the display has no DAMAGE extension\n");
        return 1;
    }
    std::free(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // Every top-level window is watched from its creation, so no drawing
    // between its map and our request can be missed.
    std::map<xcb_window_t, Watched> windows;
    long long mappedAt = 0;
    long long paintedAt = 0;
    double uploadedArea = 0;
    int uploads = 0;
    double windowArea = 0;
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                windows[created->window] = {false, created->width, created->height};
                xcb_damage_create(connection, xcb_generate_id(connection), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                xcb_flush(connection);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!mappedAt) mappedAt = nowNs();
                windows[mapped->window].mapped = true;
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                auto found = windows.find(configured->window);
                if (found != windows.end()) {
                    found->second.width = configured->width;
                    found->second.height = configured->height;
                }
            } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                auto found = windows.find(damaged->drawable);
                if (found != windows.end() && found->second.mapped) {
                    const double area = double(damaged->area.width) * damaged->area.height;
                    if (!paintedAt) {
                        paintedAt = nowNs();
                        windowArea = double(found->second.width) * found->second.height;
                    } else if (nowNs() - paintedAt < settleSeconds * 1e9) {
                        uploadedArea += area;
                        ++uploads;
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection)) return 1;
        int timeoutMs = 60000;
        if (paintedAt) {
            const long long left = paintedAt + static_cast<long long>(settleSeconds * 1e9) - nowNs();
            if (left <= 0) break;
            timeoutMs = static_cast<int>(left / 1000000) + 1;
        }
        if (poll(&fd, 1, timeoutMs) < 0) return 1;
        if (!paintedAt && !(fd.revents & POLLIN)) return 1;  // nothing painted within 60 s
    }
    std::printf("%lld\n%lld\nuploads %.2f %d\n", mappedAt, paintedAt, windowArea > 0 ? uploadedArea / windowArea : 0.0,
                uploads);
    return 0;
}
