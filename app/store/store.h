#pragma once
// The process-wide objects that start-up registers for the life of the
// process: the device state (Store::init), the window-scale controller and
// the session event bus. UI thread only; never blocks.

#include <QString>

#include "app/framework/controller.h"
#include "app/framework/observable.h"

class Store {
public:
    // Registers DeviceState permanently; a second call keeps the first one.
    static void init();
};

// The window scale, 1.0 meaning unscaled, taken from the preference
// "windowScale" ("1" when unset) in onInit. A value that does not parse as a
// positive number counts as 1.0.
class ScaleController : public fw::Controller {
    Q_OBJECT
public:
    fw::Observable<double> scale{1.0};
    void onInit() override;
    static double parseScale(const QString& text);
};

// Whether the account session has expired; the recording and review pages
// observe it and stop at its change to true.
class SessionEventBus : public fw::Controller {
    Q_OBJECT
public:
    fw::Observable<bool> sessionExpired{false};

    // A forced sign-out: the flag becomes true (observers hear it once).
    void notifySessionExpired() { sessionExpired.set(true); }
    // A sign-in: the flag returns to false, so the next forced sign-out
    // reaches the pages again.
    void resetSessionExpired() { sessionExpired.set(false); }
};
