#pragma once
// The permission bits of a file or folder as stat() sees them (0600, 0700),
// or -1 when it does not exist; tests check and loosen modes with these.

#include <QString>

#include <sys/stat.h>

inline int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline bool setFileMode(const QString& path, int mode) {
    return ::chmod(path.toLocal8Bit().constData(), static_cast<mode_t>(mode)) == 0;
}
