#include "app/utils/checked_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Outcome = engine::Result<bool>;

// "<prefix><target's name>.<random>": hidden, and a name no other program
// gives its files, so a sweep of a user's folder takes nothing of theirs.
constexpr char kStagingPrefix[] = ".sonvale-staging.";

std::function<void(const QString&)>& stagedObserver() {
    static std::function<void(const QString&)> observer;
    return observer;
}

std::string reason(const char* what, const QByteArray& path, int error) {
    return std::string(what) + ' ' + path.toStdString() + ": " + std::strerror(error);
}

// The temporary file beside the target; removed unless it was renamed over
// it. It is locked (flock) from its creation until it has its final name or
// is gone: a sweep takes only what no running write holds.
class Staged {
public:
    ~Staged() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.isEmpty()) ::unlink(m_path.constData());
        if (m_lock >= 0) ::close(m_lock);
    }

    const QByteArray& path() const { return m_path; }

    Outcome open(const QByteArray& target, CheckedReplace::Mode mode) {
        m_target = target;
        struct stat old {};
        const bool exists = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
        // A new file gets what the umask leaves of 0666, as any editor's would.
        const mode_t bits = mode == CheckedReplace::Mode::owner ? 0600 : 0666;
        const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
        const QByteArray name = QFile::encodeName(QFileInfo(QFile::decodeName(target)).fileName());
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            const QByteArray candidate = folder + '/' + kStagingPrefix + name + '.' +
                                         QByteArray::number(QRandomGenerator::global()->generate(), 36);
            m_fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
            if (m_fd < 0) {
                if (errno != EEXIST) return Outcome::fail(reason("cannot create a file beside", target, errno));
            } else if (!lockAsOwner()) {
                // A sweep took it between its creation and the lock.
                ::close(m_fd);
                m_fd = -1;
            } else {
                m_path = candidate;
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
        // The lock's own descriptor keeps the file held through the rename.
        if (::close(fd) != 0) return Outcome::fail(reason("cannot write", m_target, errno));
        if (::rename(m_path.constData(), m_target.constData()) != 0)
            return Outcome::fail(reason("cannot replace", m_target, errno));
        m_path.clear();
        if (synced) syncFolder();
        return Outcome::ok(true);
    }

private:
    // False when the file was removed before the lock came. A file system
    // without locks leaves the file unlocked, which a sweep leaves alone too.
    bool lockAsOwner() {
        m_lock = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (m_lock < 0) return true;
        while (::flock(m_lock, LOCK_EX) != 0) {
            if (errno != EINTR) return true;
        }
        struct stat own {};
        if (::fstat(m_fd, &own) == 0 && own.st_nlink > 0) return true;
        ::close(m_lock);
        m_lock = -1;
        return false;
    }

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
    int m_lock = -1;
};

// Removes `path` when it is a regular file that no write holds; its size
// when it went.
std::optional<qint64> removeUnheld(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<qint64> removed;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0 &&
        ::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
        ::unlink(path.constData()) == 0)
        removed = qint64(held.st_size);
    ::close(fd);
    return removed;
}

bool isStagingName(const QString& name, CheckedReplace::Naming naming) {
    static const QRegularExpression own(
        QStringLiteral("^%1.+\\.[0-9a-z]{1,7}$").arg(QRegularExpression::escape(QLatin1String(kStagingPrefix))));
    // The naming of earlier versions: ".<name>.<random>.tmp".
    static const QRegularExpression earlier(QStringLiteral("^\\..+\\.[0-9a-z]{1,7}\\.tmp$"));
    if (own.match(name).hasMatch()) return true;
    return naming == CheckedReplace::Naming::ownAndEarlier && earlier.match(name).hasMatch();
}

// The entries of `folder` (no "." or ".."); sub-folders apart, links left out.
void listFolder(const QByteArray& folder, std::vector<QByteArray>& files, std::vector<QByteArray>& folders) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            folders.push_back(path);
        else if (S_ISREG(info.st_mode))
            files.push_back(path);
    }
    ::closedir(dir);
}

// Removes the unheld ones among `files` whose name `isStaging` takes.
template <typename Predicate>
void sweepFiles(const std::vector<QByteArray>& files, Predicate isStaging, CheckedReplace::Swept& swept) {
    for (const QByteArray& file : files) {
        if (!isStaging(QFile::decodeName(file.mid(file.lastIndexOf('/') + 1)))) continue;
        if (const auto bytes = removeUnheld(file)) {
            ++swept.files;
            swept.bytes += *bytes;
        }
    }
}

}  // namespace

CheckedReplace::Swept CheckedReplace::sweepTree(const QString& folder, Naming naming) {
    Swept swept;
    std::vector<QByteArray> pending{QFile::encodeName(folder)};
    while (!pending.empty()) {
        const QByteArray current = std::move(pending.back());
        pending.pop_back();
        std::vector<QByteArray> files;
        listFolder(current, files, pending);
        sweepFiles(
            files, [naming](const QString& name) { return isStagingName(name, naming); }, swept);
    }
    return swept;
}

CheckedReplace::Swept CheckedReplace::sweepFor(const QString& target) {
    const QFileInfo info(target);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QString prefix = QLatin1String(kStagingPrefix) + info.fileName() + '.';
    static const QRegularExpression random(QStringLiteral("^[0-9a-z]{1,7}$"));
    Swept swept;
    std::vector<QByteArray> files;
    std::vector<QByteArray> folders;
    listFolder(folder, files, folders);
    sweepFiles(
        files,
        [&](const QString& name) {
            return name.startsWith(prefix) && random.match(name.mid(prefix.size())).hasMatch();
        },
        swept);
    return swept;
}

void CheckedReplace::setStagedObserverForTesting(std::function<void(const QString&)> observer) {
    stagedObserver() = std::move(observer);
}

engine::Result<bool> CheckedReplace::write(const QString& path, const QByteArray& bytes, Options options) {
    Staged staged;
    if (auto opened = staged.open(QFile::encodeName(path), options.mode); !opened) return opened;
    if (auto written = staged.append(bytes.constData(), bytes.size()); !written) return written;
    if (stagedObserver()) stagedObserver()(QFile::decodeName(staged.path()));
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
    if (stagedObserver()) stagedObserver()(QFile::decodeName(staged.path()));
    return staged.commit(Sync::data);
}
