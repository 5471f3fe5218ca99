#pragma once
// One running host per user. The first instance holds an flock on
// <runtime folder>/MyUniqueVetraAppMutex.lock and listens on the local socket
// <runtime folder>/CorvaneRecorder_RestoreEvent; a later instance finds the
// lock taken, pokes that socket and exits. The runtime folder is
// $XDG_RUNTIME_DIR (per user, 0700), or a 0700 folder under /tmp when unset.
//
// SingleInstanceLock and signalRunningInstance use plain POSIX calls (no Qt
// application needed); both block for at most a second. RestoreListener is a
// QObject for the GUI thread.

#include <QObject>
#include <QString>

#include <cstddef>
#include <string>

class QLocalServer;

namespace single_instance {
inline constexpr const char* kLockName = "MyUniqueVetraAppMutex";
inline constexpr const char* kRestoreName = "CorvaneRecorder_RestoreEvent";
// Longer activation tokens are not sent (compositors make them well under this).
inline constexpr std::size_t kMaxTokenLength = 1024;
// The folder both names live in; created 0700 when missing. Empty when the
// /tmp fallback exists but is not ours alone (the lock then fails).
std::string runtimeFolder();
// The activation token this start was given: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID (older GLib launchers set only that one), each cleaned
// of what the protocol refuses (spaces, control characters); empty when
// neither holds one or the token is longer than kMaxTokenLength.
std::string launcherActivationToken(const char* activationToken, const char* startupId);
}  // namespace single_instance

class SingleInstanceLock {
public:
    enum class State { Acquired, HeldElsewhere, Failed };

    // Tries to take the lock without waiting.
    explicit SingleInstanceLock(const std::string& folder = single_instance::runtimeFolder());
    ~SingleInstanceLock();  // releases the lock
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State state() const { return m_state; }
    const std::string& error() const { return m_error; }  // set when Failed

private:
    int m_fd = -1;
    State m_state = State::Failed;
    std::string m_error;
};

// Asks the running instance to bring its window to the front. False when no
// instance answers on the restore socket. `activationToken`: the one the
// desktop's launcher gave this start (launcherActivationToken), which lets a
// Wayland compositor raise the first instance's window; sent after the poke
// byte, so an instance that reads only the poke still restores.
bool signalRunningInstance(const std::string& folder = single_instance::runtimeFolder(),
                           const std::string& activationToken = {});

// The first instance's end of the restore socket: emits restoreRequested for
// every instance that pokes it, with the activation token it sent (or empty). Listening replaces a stale socket file,
// which is safe because the caller holds the lock.
class RestoreListener : public QObject {
    Q_OBJECT
public:
    explicit RestoreListener(QObject* parent = nullptr);
    ~RestoreListener() override;

    bool listen(const std::string& folder = single_instance::runtimeFolder());
    void close();
    bool isListening() const;
    QString errorString() const;

signals:
    void restoreRequested(const QString& activationToken);

private:
    QLocalServer* m_server = nullptr;
};
