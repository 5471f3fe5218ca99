#pragma once
// A folder that cannot be removed: the immutable flag, as chattr +i sets
// it (root, on a file system that has the flag). Neither the folder nor
// its entries can then be renamed, added or removed.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Sets or clears the flag; false when the file system or the process cannot.
inline bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Makes the folder immutable for its lifetime (ok() tells whether it could).
class ImmutableFolder {
public:
    explicit ImmutableFolder(QString path) : m_path(std::move(path)), m_set(setImmutable(m_path, true)) {}
    ~ImmutableFolder() { release(); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool ok() const { return m_set; }
    void release() {
        if (m_set) setImmutable(m_path, false);
        m_set = false;
    }

private:
    QString m_path;
    bool m_set;
};
