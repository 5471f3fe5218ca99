#pragma once
// Work the UI thread may do while it waits for another thread. A start-up
// step that blocks on a worker's result would otherwise idle; preparation
// the next screen needs anyway (making the thread's fonts and measuring its
// texts) runs in that time instead. Whether and when a piece runs depends on
// how long a wait lasts, so a piece must change nothing that anyone can see
// but how long later work takes. UI thread only.

#include <functional>

namespace fw {

// Queues a piece for the next wait.
void addWaitWork(std::function<void()> piece);
// Runs queued pieces, first in first out, one at a time while `waiting`
// answers true; pieces not reached stay queued for a later wait.
void fillWait(const std::function<bool()>& waiting);
// Drops the pieces not run (they prepared for a screen now built).
void dropWaitWork();

}  // namespace fw
