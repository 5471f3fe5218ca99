#pragma once
// The host's connection to the X server. A Unix socket counts as writable
// only while less than a quarter of its send buffer is in flight, and xcb
// waits for writable before every request it sends: with the default
// buffer, one frame of the live waveform's band (about 66 KB) leaves the
// socket unwritable, so the next request of the same frame waits for the
// server to read it, a sleep and a wake of the window thread per frame.
// A larger buffer lets a frame go out whole and the thread go on.
// GUI thread, after the QApplication exists; neither call blocks, and a
// failure leaves the socket as it was.

// Asks for a send buffer of at least `bytes` on socket `fd` (the kernel
// caps it at net.core.wmem_max). False when the socket refused.
bool widenSendBuffer(int fd, int bytes);

// On the xcb platform, widens the X connection's send buffer; elsewhere
// nothing.
void widenX11SendBuffer();
