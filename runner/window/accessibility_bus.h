#pragma once
// Qt's accessibility bridge, made with the first widget, asks the session
// bus's accessibility launcher (org.a11y.Bus) whether assistive technology
// is on, in two blocking calls of 25 s each on the GUI thread. A launcher
// that owns the name but does not answer (stopped, or stuck once the
// display it served went away) so held a start for 50 s with nothing on
// screen. The host asks the launcher itself first, within a bound, off the
// GUI thread; when it does not answer, the first widgets are made with the
// bridge pointed at no bus, so the program starts without accessibility
// rather than not at all.

#include <QDBusConnection>

#include <chrono>

namespace accessibility_bus {

// How long the launcher may take to answer before it counts as stuck: far
// past a loaded machine's answer, far short of the bridge's 50 s.
inline constexpr std::chrono::milliseconds kLauncherAnswerTime{5000};

// Whether Qt's bridge can be made without a blocking wait on `bus`: no
// launcher owns org.a11y.Bus, the bridge will not ask it (an explicit
// AT_SPI_BUS_ADDRESS or QT_LINUX_ACCESSIBILITY_ALWAYS_ON), or it answers
// its status within `within`. Any thread.
bool bridgeWillNotBlock(const QDBusConnection& bus, std::chrono::milliseconds within = kLauncherAnswerTime);

// Makes Qt's bridge now, connected to no accessibility bus and asking the
// launcher nothing. GUI thread, before the first widget; programs started
// later are not affected.
void makeBridgeWithoutLauncher();

}  // namespace accessibility_bus
