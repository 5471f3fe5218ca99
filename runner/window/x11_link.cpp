#include "runner/window/x11_link.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <sys/socket.h>
#include <xcb/xcb.h>

#include "shared/lazy/lazy_library.h"

namespace {
// Room for a band of the window several times over; a whole-window repaint
// (about 3 MB) still waits for the server, as it should.
constexpr int kX11SendBuffer = 1 << 20;
}  // namespace

void preferCopiedX11Frames() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

bool widenSendBuffer(int fd, int bytes) {
    int current = 0;
    socklen_t length = sizeof current;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &length) != 0) return false;
    if (current >= bytes) return true;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

void widenX11SendBuffer() {
#if QT_CONFIG(xcb)
    if (!onX11Platform()) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // libxcb is loaded by now (the platform plugin links it); the host does
    // not link it itself.
    static const auto fileDescriptor = reinterpret_cast<decltype(&::xcb_get_file_descriptor)>(
        lazy::symbol(lazy::Library{"libxcb.so.1"}, "xcb_get_file_descriptor"));
    const int fd = fileDescriptor(connection);
    if (fd >= 0) widenSendBuffer(fd, kX11SendBuffer);
#endif
}

bool onX11Platform() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
