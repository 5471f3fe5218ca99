#pragma once
// The device link's part of the component's shutdown: every device worker
// stops before the host's shared state goes. Running transfers are aborted
// (each project -1, or 2 kept), live streams end (the recorder gets ctrl 3
// and ctrl 4 while its port is still there), attaches and battery refreshes
// stop, their threads are joined, and the exports are closed: no thread calls
// one after this returns. UI thread; blocks for at most `budget` plus one
// host call that had already begun.

#include <chrono>

// True when every worker thread ended and no export call still ran.
bool shutdownDeviceLink(std::chrono::milliseconds budget = std::chrono::seconds(3));
