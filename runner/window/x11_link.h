#pragma once
// The host's connection to the X server. A Unix socket counts as writable
// only while less than a quarter of its send buffer is in flight, and xcb
// waits for writable before every request it sends: with the default
// buffer, one frame of the live waveform's band (about 66 KB) leaves the
// socket unwritable, so the next request of the same frame waits for the
// server to read it, a sleep and a wake of the window thread per frame.
// A larger buffer lets a frame go out whole and the thread go on.
// GUI thread; the buffer's calls never block, and a failure leaves the
// socket as it was.

// Before the QApplication: has Qt copy its frames to the X server instead
// of sharing them through MIT-SHM. With shared frames Qt waits a round trip
// for the server before painting a place it sent earlier, so every frame of
// a small steady animation (the home chips' marquee, the live waveform) pays
// that wait; copying costs more only for whole-window repaints, which are
// rare. It halved what the marquee costs. A value the user set is kept.
void preferCopiedX11Frames();

// Asks for a send buffer of at least `bytes` on socket `fd` (the kernel
// caps it at net.core.wmem_max). False when the socket refused.
bool widenSendBuffer(int fd, int bytes);

// On the xcb platform, widens the X connection's send buffer; elsewhere
// nothing.
void widenX11SendBuffer();

// Whether Qt runs on the xcb platform (X11 or XWayland).
bool onX11Platform();
