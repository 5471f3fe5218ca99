/*
 * Lets a later start find the first instance and hand over to it, through a locked file and a
 * local socket in one folder. The lock decides who is first; signalRunningInstance writes to the
 * socket, and RestoreListener turns what arrives into restoreRequested. Take the lock before
 * calling listen(), which removes the socket file it finds. An empty folder name means that no
 * folder is usable, and locking, signalling and listening then all fail.
 */
#include "runner/window/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace single_instance {

std::string runtimeFolder() {
    // A relative path would depend on the working directory, and two starts could miss each other.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return dir;
    const std::string folder = "/tmp/sonvale-runtime-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    // /tmp is shared: use the folder only if it is ours alone, never one that
    // someone else prepared for us.
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the directory test. This also judges a
    // folder that existed before, which is why the result of mkdir is not needed.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return {};
    return folder;
}

std::string launcherActivationToken(const char* activationToken, const char* startupId) {
    for (const char* given : {activationToken, startupId}) {
        if (!given) continue;
        // Only bytes 33 to 126 are kept: "ab c" becomes "abc". A value with nothing left falls
        // through to the next one.
        std::string token;
        for (const char* c = given; *c; ++c)
            if (*c > ' ' && *c < 127) token += *c;
        // An overlong token gives none at all rather than a cut one, and the second value is not
        // tried.
        if (token.size() > kMaxTokenLength) return {};
        if (!token.empty()) return token;
    }
    return {};
}

}  // namespace single_instance

namespace {
std::string pathIn(const std::string& folder, const char* name) { return folder + "/" + name; }
}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& folder) {
    if (folder.empty()) {
        // m_state starts as Failed, so the error paths only have to set the text.
        m_error = "no private runtime folder for MyUniqueVetraAppMutex";
        return;
    }
    const std::string path = pathIn(folder, single_instance::kLockName) + ".lock";
    // Close-on-exec: a program we start must not keep holding our lock.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    // The lock belongs to this open descriptor, and the kernel drops it when the process ends,
    // even after a crash. A leftover file therefore never blocks a new start.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_state = State::Acquired;
        return;
    }
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(m_fd);
    m_fd = -1;
    if (err == EWOULDBLOCK) {
        m_state = State::HeldElsewhere;
        return;
    }
    m_error = "cannot lock " + path + ": " + std::strerror(err);
}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

bool signalRunningInstance(const std::string& folder, const std::string& activationToken) {
    if (folder.empty()) return false;
    const std::string path = pathIn(folder, single_instance::kRestoreName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero: on Linux sun_path has 108 bytes, so 107
    // characters is the longest.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        // The byte goes out in any case; an unfit token is left off without giving up the request.
        std::string message(1, char(1));
        // A token is printable text; anything else would only be refused by the compositor.
        if (activationToken.size() <= single_instance::kMaxTokenLength &&
            std::all_of(activationToken.begin(), activationToken.end(), [](char c) { return c > ' ' && c < 127; }))
            message += activationToken;
        // MSG_NOSIGNAL makes a vanished peer an error here instead of a SIGPIPE that would end the
        // process. A partial send counts as failure.
        ok = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
        // Wait (briefly) for the first instance to take it, so the byte is not
        // lost with a reset when we close.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    ::close(fd);
    return ok;
}

RestoreListener::RestoreListener(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            auto take = [this, socket] {
                const QByteArray message = socket->readAll();
                if (message.isEmpty()) return;
                // Closing our end wakes the sender from its poll, and the disconnected signal then
                // deletes the socket.
                socket->disconnectFromServer();
                // The poke byte, then the token the second instance was started with.
                QString token = QString::fromLatin1(message.mid(1, single_instance::kMaxTokenLength));
                // Checked again on arrival, since the sender need not be this program. A bad token
                // becomes empty, but the window is still restored.
                if (!std::all_of(token.begin(), token.end(), [](QChar c) { return c > ' ' && c.unicode() < 127; }))
                    token.clear();
                emit restoreRequested(token);
            };
            connect(socket, &QLocalSocket::readyRead, socket, take);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Bytes that came before readyRead was connected may bring no further signal, so they
            // are taken now.
            if (socket->bytesAvailable() > 0) take();
        }
    });
}

RestoreListener::~RestoreListener() { close(); }

bool RestoreListener::listen(const std::string& folder) {
    if (folder.empty()) return false;
    const QString path = QString::fromStdString(pathIn(folder, single_instance::kRestoreName));
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void RestoreListener::close() { m_server->close(); }

bool RestoreListener::isListening() const { return m_server->isListening(); }

QString RestoreListener::errorString() const { return m_server->errorString(); }

#include "moc_single_instance.cpp"
