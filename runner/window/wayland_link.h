#pragma once
// What the Wayland compositor offers the host. A Wayland client cannot raise
// or unminimise its own window; only a compositor that offers xdg-activation
// lets it ask for that. GUI thread; the question costs one round trip to the
// compositor on a connection of its own, and never blocks past it.

#include <QString>

// True when the program runs on Qt's Wayland platform.
bool onWaylandPlatform();

// Whether the compositor at $WAYLAND_DISPLAY announces the global
// `interface` (for example "xdg_activation_v1"). False off Wayland, and when
// the compositor cannot be reached.
bool waylandCompositorOffers(const QString& interface);
