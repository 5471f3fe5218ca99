/*
 * Compares the point with limits measured from the window's edges, testing corners before sides
 * because a corner point also meets both side tests.
 */
#include "runner/window/hit_test.h"

using namespace window_metrics;

HitZone hitTest(QPoint pos, QSize size) {
    const int x = pos.x();
    const int y = pos.y();
    const int right = size.width();
    const int bottom = size.height();
    const int b = kResizeBorder;
    const bool left = x < b;
    // At width 1100 this holds from x = 1096, while the left grip covers 0 to 4.
    const bool rightEdge = x > right - b;
    const bool top = y < b;
    const bool bottomEdge = y > bottom - b;
    if (left && top) return HitZone::TopLeft;
    if (rightEdge && top) return HitZone::TopRight;
    if (left && bottomEdge) return HitZone::BottomLeft;
    if (rightEdge && bottomEdge) return HitZone::BottomRight;
    if (left) return HitZone::Left;
    if (rightEdge) return HitZone::Right;
    if (top) return HitZone::Top;
    if (bottomEdge) return HitZone::Bottom;
    if (y >= kTitleHeight) return HitZone::Client;
    // k counts from the right edge: at width 1100, k = 3 starts at 1004 and k = 1 at 1068.
    for (int k = kButtonCount; k >= 1; --k) {
        const int buttonLeft = right - k * kButtonSize;
        if (x > buttonLeft && x < buttonLeft + kButtonSize) return HitZone::Client;
    }
    return HitZone::Caption;
}

bool isResizeZone(HitZone zone) { return zone != HitZone::Client && zone != HitZone::Caption; }
