#pragma once
// The private folders of a whole-program run in `dir`: a user-only runtime
// folder (XDG_RUNTIME_DIR=<dir>/runtime) and a support folder
// (XDG_DATA_HOME=<dir>/share) whose flag file switches logging on, so both
// logs are written.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

inline bool prepareSonvaleHome(const QString& dir) {
    QDir(dir).mkpath("runtime");
    QFile::setPermissions(dir + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(dir).mkpath("share/sonvale/database");
    QFile flag(dir + "/share/sonvale/database/flag.json");
    if (!flag.open(QIODevice::WriteOnly)) return false;
    return flag.write("{\"log_enable\": 1}") > 0;
}

// This process's environment with the private folders of `dir`, the
// services configuration <dir>/services.json, the virtual ports <dir>/ports
// and the reachability check pointed at loopback.
inline QProcessEnvironment sonvaleEnvironment(const QString& dir) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir + "/runtime");
    env.insert("XDG_DATA_HOME", dir + "/share");
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    env.insert("SONVALE_CONFIG", dir + "/services.json");
    env.insert("SONVALE_VIRTUAL_PORTS", dir + "/ports");
    env.insert("SONVALE_REACHABILITY_HOSTS", "127.0.0.1");
    return env;
}
