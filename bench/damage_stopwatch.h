#pragma once
// A stopwatch read off the X server: a click sent through XTest, and the
// first drawing on the screen (the DAMAGE extension, on the root window,
// so every window counts) that covers at least a given area. What a user
// waits for between a click and the page it opens, with no polling of the
// program and no program start-up of a helper in the measured time.
// Connects to DISPLAY.

#include <xcb/xcb.h>

#include <memory>
#include <optional>

class DamageStopwatch {
public:
    DamageStopwatch();
    ~DamageStopwatch();
    DamageStopwatch(const DamageStopwatch&) = delete;
    DamageStopwatch& operator=(const DamageStopwatch&) = delete;

    // Whether the display, XTest and DAMAGE are there.
    bool ready() const { return m_ready; }
    // Moves the pointer to (x, y) in screen coordinates and waits until
    // nothing is drawn for `quietMs` (the hover's repaint done), at most
    // `timeoutMs`.
    bool hoverAndSettle(int x, int y, int quietMs, int timeoutMs);
    // Clicks the first button where the pointer stands and returns the
    // milliseconds from the press until a single drawing of at least
    // `minArea` pixels, or nothing within `timeoutMs`.
    std::optional<double> clickUntilDrawn(long minArea, int timeoutMs);

private:
    // Reads what the server sent for up to `waitMs`; the largest drawing
    // seen in it, 0 when nothing was drawn, -1 on a broken connection.
    long drainFor(int waitMs);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    bool m_ready = false;
};
