#pragma once
// The calls that run upward: process-wide slots through which a lower layer
// (a service, a shared page folder, the account client) calls into code
// above it. This is the one place they are filled, each once, when the
// component starts, and emptied when it ends, so none is left pointing at
// a window or a page that has gone. docs/ARCHITECTURE.md ("Calls that run
// upward") lists each slot, its installer and what flows through it.
// UI thread only; never blocks.

class QWidget;

namespace upward_calls {

// Fills every slot; `root` is the component's root widget. A slot already
// filled is a wiring fault (fw::HookSlot).
void install(QWidget* root);
// Empties every slot: at shutdown, and in a test before the next start.
void clear();

}  // namespace upward_calls
