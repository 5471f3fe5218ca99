#include "app/packages/lib_account_api/device_probe.h"

#include <QFile>

#include <sys/sysinfo.h>

// SONVALE_VERSION and SONVALE_BUILD_NUMBER come from the build (CMakeLists.txt).

std::optional<QByteArray> SystemDeviceProbe::readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.read(1 << 20);
}

std::optional<quint64> SystemDeviceProbe::sysinfoTotalMemory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    return static_cast<quint64>(info.totalram) * info.mem_unit;
}

std::optional<WindowMetrics> SystemDeviceProbe::windowMetrics() {
    QWidget* widget = root();
    if (!widget) return std::nullopt;
    QWidget* window = widget->window();
    const double ratio = window->devicePixelRatioF();
    return WindowMetrics{window->width() * ratio, window->height() * ratio, ratio};
}

QString SystemDeviceProbe::productVersion() { return QStringLiteral(SONVALE_VERSION "+" SONVALE_BUILD_NUMBER); }

void SystemDeviceProbe::setRootWidget(QWidget* widget) { root() = widget; }

QPointer<QWidget>& SystemDeviceProbe::root() {
    static QPointer<QWidget> widget;
    return widget;
}
