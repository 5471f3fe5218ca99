#include "app/utils/checked_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using Outcome = engine::Result<bool>;

std::string reason(const char* what, const QByteArray& path, int error) {
    return std::string(what) + ' ' + path.toStdString() + ": " + std::strerror(error);
}

// The temporary file beside the target; removed unless it was renamed over it.
class Staged {
public:
    ~Staged() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.isEmpty()) ::unlink(m_path.constData());
    }

    Outcome open(const QByteArray& target, CheckedReplace::Mode mode) {
        m_target = target;
        struct stat old {};
        const bool exists = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
        // A new file gets what the umask leaves of 0666, as any editor's would.
        const mode_t bits = mode == CheckedReplace::Mode::owner ? 0600 : 0666;
        const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
        const QByteArray name = QFile::encodeName(QFileInfo(QFile::decodeName(target)).fileName());
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            const QByteArray candidate =
                folder + "/." + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
            m_fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
            if (m_fd >= 0) {
                m_path = candidate;
            } else if (errno != EEXIST) {
                return Outcome::fail(reason("cannot create a file beside", target, errno));
            }
        }
        if (m_fd < 0) return Outcome::fail(reason("cannot create a file beside", target, EEXIST));
        if (mode == CheckedReplace::Mode::keep && exists) return setMode(old.st_mode);
        return Outcome::ok(true);
    }

    Outcome setMode(mode_t bits) {
        if (::fchmod(m_fd, bits & 07777) != 0)
            return Outcome::fail(reason("cannot set the permissions of", m_target, errno));
        return Outcome::ok(true);
    }

    Outcome append(const char* data, qint64 size) {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(size));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Outcome::fail(reason("cannot write", m_target, n < 0 ? errno : EIO));
            data += n;
            size -= n;
        }
        return Outcome::ok(true);
    }

    Outcome commit(CheckedReplace::Sync sync) {
        const bool synced = sync == CheckedReplace::Sync::data;
        // A delayed allocation reports a full disk at the sync, not the write.
        if (synced && ::fsync(m_fd) != 0) return Outcome::fail(reason("cannot sync", m_target, errno));
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) return Outcome::fail(reason("cannot write", m_target, errno));
        if (::rename(m_path.constData(), m_target.constData()) != 0)
            return Outcome::fail(reason("cannot replace", m_target, errno));
        m_path.clear();
        if (synced) syncFolder();
        return Outcome::ok(true);
    }

private:
    // The rename itself survives a power cut only once the folder is synced;
    // the bytes are already safe, so a folder that refuses is no failure.
    void syncFolder() const {
        const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(m_target)).absolutePath());
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    QByteArray m_target;
    QByteArray m_path;
    int m_fd = -1;
};

}  // namespace

engine::Result<bool> CheckedReplace::write(const QString& path, const QByteArray& bytes, Options options) {
    Staged staged;
    if (auto opened = staged.open(QFile::encodeName(path), options.mode); !opened) return opened;
    if (auto written = staged.append(bytes.constData(), bytes.size()); !written) return written;
    return staged.commit(options.sync);
}

engine::Result<bool> CheckedReplace::copy(const QString& from, const QString& to,
                                          const std::function<void(qint64)>& copied) {
    const QByteArray source = QFile::encodeName(from);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return Outcome::fail(reason("cannot read", source, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) return Outcome::fail(reason("cannot read", source, EINVAL));
    Staged staged;
    if (auto opened = staged.open(QFile::encodeName(to), Mode::keep); !opened) return opened;
    // The copy carries the original's permissions, as a copied file does.
    if (auto moded = staged.setMode(info.st_mode); !moded) return moded;
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Outcome::fail(reason("cannot read", source, errno));
        if (n == 0) break;
        if (auto written = staged.append(block, n); !written) return written;
        if (copied) copied(n);
    }
    return staged.commit(Sync::data);
}
