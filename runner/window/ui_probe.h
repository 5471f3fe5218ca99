#pragma once
// An inspection seam for whole-program tests that drive the program with
// real input events from outside: with SONVALE_INSPECT_SOCKET set to a path,
// the host listens on a local socket there and answers every line it reads
// with one line of JSON: the visible named widgets of every top-level
// window (object name, class, global rectangle in device pixels, text, and
// as "items" the parts some widgets paint themselves: tabs, item-view rows,
// and whatever a widget's Q_INVOKABLE inspectionItems() reports).
// Without the variable nothing listens. GUI thread only; never blocks.

#include <QObject>

namespace ui_probe {

// Starts listening when the environment asks for it; the server is a child of `parent`.
void startFromEnvironment(QObject* parent);

// The JSON line that describes the visible named widgets now.
QByteArray describeWidgets();

}  // namespace ui_probe
