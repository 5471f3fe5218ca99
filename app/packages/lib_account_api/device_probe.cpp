#include "app/packages/lib_account_api/device_probe.h"

#include <QFile>

#include <sys/sysinfo.h>

#include <algorithm>

// SONVALE_VERSION and SONVALE_BUILD_NUMBER come from the build (CMakeLists.txt).

std::optional<QByteArray> SystemDeviceProbe::readFile(const QString& path) {
    constexpr qint64 kLimit = 1 << 20;
    // In page-sized reads: the kernel allocates and clears a buffer of the
    // size asked for a /proc/sys file, and a single 1 MiB read cost the
    // start about 2 ms for a file of a few bytes.
    constexpr qint64 kChunk = 4096;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    QByteArray bytes;
    while (bytes.size() < kLimit) {
        const QByteArray chunk = f.read(std::min(kChunk, kLimit - bytes.size()));
        if (chunk.isEmpty()) break;
        bytes += chunk;
    }
    return bytes;
}

std::optional<quint64> SystemDeviceProbe::sysinfoTotalMemory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    return static_cast<quint64>(info.totalram) * info.mem_unit;
}

std::optional<WindowMetrics> SystemDeviceProbe::windowMetrics() {
    const QPointer<QWidget>* handedOver = root().get();
    QWidget* widget = handedOver ? handedOver->data() : nullptr;
    if (!widget) return std::nullopt;
    QWidget* window = widget->window();
    const double ratio = window->devicePixelRatioF();
    return WindowMetrics{window->width() * ratio, window->height() * ratio, ratio};
}

QString SystemDeviceProbe::productVersion() { return QStringLiteral(SONVALE_VERSION "+" SONVALE_BUILD_NUMBER); }

void SystemDeviceProbe::setRootWidget(QWidget* widget) { root().install(widget); }

fw::HookSlot<QPointer<QWidget>>& SystemDeviceProbe::root() {
    static fw::HookSlot<QPointer<QWidget>> slot("SystemDeviceProbe::setRootWidget");
    return slot;
}
