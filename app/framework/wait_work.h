#pragma once
// Work the UI thread may do while it waits for another thread. A start-up
// step that blocks on a worker's result would otherwise idle; preparation
// the next screen needs anyway (making the thread's fonts and measuring its
// texts) runs in that time instead. Whether and when a piece runs depends on
// how long a wait lasts, so a piece must change nothing that anyone can see
// but how long later work takes. UI thread only.

#include <functional>

namespace fw {

// Queues a piece for the next wait. `ready`, when given, tells whether the
// piece can run now without itself waiting for another thread; until it
// answers true the piece (and those behind it) waits.
void addWaitWork(std::function<void()> piece, std::function<bool()> ready = {});
// Runs queued pieces, first in first out, one at a time while `waiting`
// answers true; while the first is not ready it calls `idle` (a short wait
// for what the caller waits for). Pieces not reached stay queued.
void fillWait(const std::function<bool()>& waiting, const std::function<void()>& idle);
// Drops the pieces not run (they prepared for a screen now built).
void dropWaitWork();

}  // namespace fw
