#pragma once
// Keeping the machine awake while a recording is sent to the recorder. The
// D-Bus implementation asks org.freedesktop.ScreenSaver on the session bus
// for an inhibition and, failing that, an "idle" block inhibitor of
// org.freedesktop.login1 on the system bus. Each call blocks for at most the
// D-Bus time-out (2 s); GUI thread. Failures are values with a readable text.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <memory>
#include <optional>
#include <string>

#include "engine/result.h"

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Starts keeping the machine awake. Called only while not active.
    virtual engine::Result<bool> acquire() = 0;
    // Lets the machine sleep again. Called only while active.
    virtual engine::Result<bool> release() = 0;
};

class DbusKeepAwake : public KeepAwake {
public:
    // The buses are parameters so tests can use a private bus, or none.
    DbusKeepAwake(QDBusConnection session, QDBusConnection system);
    ~DbusKeepAwake() override;
    // On the session and system buses, connected on the first acquire.
    static std::unique_ptr<KeepAwake> forDesktop();

    engine::Result<bool> acquire() override;
    engine::Result<bool> release() override;

private:
    QDBusConnection m_session;
    QDBusConnection m_system;
    std::optional<uint> m_cookie;                        // ScreenSaver inhibition
    std::optional<QDBusUnixFileDescriptor> m_inhibitor;  // login1: held while open
};
