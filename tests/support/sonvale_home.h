#pragma once
// The private folders of a whole-program run in `dir`: a user-only runtime
// folder (XDG_RUNTIME_DIR=<dir>/runtime) and a support folder
// (XDG_DATA_HOME=<dir>/share) whose flag file switches logging on, so both
// logs are written.

#include <QDir>
#include <QFile>
#include <QString>

inline bool prepareSonvaleHome(const QString& dir) {
    QDir(dir).mkpath("runtime");
    QFile::setPermissions(dir + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(dir).mkpath("share/sonvale/database");
    QFile flag(dir + "/share/sonvale/database/flag.json");
    if (!flag.open(QIODevice::WriteOnly)) return false;
    return flag.write("{\"log_enable\": 1}") > 0;
}
