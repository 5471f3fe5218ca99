/*
 * Injects pointer motion and clicks through XTest and times the screen's answer from DAMAGE events
 * on the same xcb connection. The constructor sets up both extensions, and the two measuring
 * methods give up at once unless that succeeded. Both read events from one shared queue, so what
 * one call consumes the next no longer sees.
 */
#include "bench/damage_stopwatch.h"

#include <xcb/damage.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
}  // namespace

DamageStopwatch::DamageStopwatch() {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) return;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    const xcb_query_extension_reply_t* test = xcb_get_extension_data(m_connection, &xcb_test_id);
    if (!damage || !damage->present || !test || !test->present) return;
    // DAMAGE requires the version exchange before its other requests; the reply's content is
    // unused, so it is freed at once.
    std::free(xcb_damage_query_version_reply(
        m_connection, xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // Raw rectangles report each drawing as its own event, with no need to subtract the damage to
    // get further ones.
    xcb_damage_create(m_connection, xcb_generate_id(m_connection), m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(m_connection);
    m_ready = true;
}

DamageStopwatch::~DamageStopwatch() {
    if (m_connection) xcb_disconnect(m_connection);
}

// Waits out the whole window even after a drawing. The queue is emptied before each poll because
// xcb may already hold events it has read, for which the socket would not wake.
long DamageStopwatch::drainFor(int waitMs) {
    long largest = 0;
    const Clock::time_point start = Clock::now();
    pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The mask drops the top bit, which marks events sent by another client.
            if ((event->response_type & 0x7f) == m_damageEvent) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                largest = std::max(largest, long(damaged->area.width) * damaged->area.height);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) return -1;
        const int left = waitMs - int(msSince(start));
        if (left <= 0) return largest;
        if (poll(&fd, 1, left) < 0) return -1;
    }
}

bool DamageStopwatch::hoverAndSettle(int x, int y, int quietMs, int timeoutMs) {
    if (!m_ready) return false;
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x), int16_t(y), 0);
    xcb_flush(m_connection);
    const Clock::time_point start = Clock::now();
    // Each window with drawing starts a new full one: with quietMs 200 and a drawing at 150 ms,
    // success comes at about 400 ms at the earliest.
    while (msSince(start) < timeoutMs) {
        const long drawn = drainFor(quietMs);
        if (drawn < 0) return false;
        if (drawn == 0) return true;
    }
    return false;
}

std::optional<double> DamageStopwatch::clickUntilDrawn(long minArea, int timeoutMs) {
    if (!m_ready) return std::nullopt;
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_flush(m_connection);
    const Clock::time_point start = Clock::now();
    pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            bool large = false;
            if ((event->response_type & 0x7f) == m_damageEvent) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                // Rectangles are not summed: 800x600 gives 480000 and must reach minArea alone.
                // The result is kept because the event is freed before the test.
                large = long(damaged->area.width) * damaged->area.height >= minArea;
            }
            std::free(event);
            if (large) return msSince(start);
        }
        if (xcb_connection_has_error(m_connection)) return std::nullopt;
        const int left = timeoutMs - int(msSince(start));
        if (left <= 0 || poll(&fd, 1, left) < 0) return std::nullopt;
    }
}
