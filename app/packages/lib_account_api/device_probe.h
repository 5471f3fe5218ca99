#pragma once
// Where DeviceUtil reads the machine: small files (under /etc, /proc, /sys),
// the memory total of sysinfo(2) and the main window's metrics. One seam, so
// tests give fixtures and count the reads. Starts no child process.
// UI thread (the window metrics); the file reads block briefly.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/framework/hook_slot.h"

struct WindowMetrics {
    double physicalWidth = 0;
    double physicalHeight = 0;
    double devicePixelRatio = 1;
};

class DeviceProbe {
public:
    virtual ~DeviceProbe() = default;
    // The file's bytes (at most 1 MiB); none when it cannot be read.
    virtual std::optional<QByteArray> readFile(const QString& path) = 0;
    // Total memory in bytes from sysinfo(2); none when it fails.
    virtual std::optional<quint64> sysinfoTotalMemory() = 0;
    // The main window's physical size and pixel ratio; none before there is one.
    virtual std::optional<WindowMetrics> windowMetrics() = 0;
    // The product version of the build, "<version>+<build number>".
    virtual QString productVersion() = 0;
};

// The real machine. The window is the component's root widget, handed over
// by the entry before the account client starts.
class SystemDeviceProbe : public DeviceProbe {
public:
    std::optional<QByteArray> readFile(const QString& path) override;
    std::optional<quint64> sysinfoTotalMemory() override;
    std::optional<WindowMetrics> windowMetrics() override;
    QString productVersion() override;

    // Handed over once, by the component's wiring (app/main); null takes it
    // back.
    static void setRootWidget(QWidget* root);

private:
    static fw::HookSlot<QPointer<QWidget>>& root();
};
