/*
 * Vets and builds request addresses, tests whether a host accepts a connection, sends bodies that
 * must not be repeated, and ends requests that stay silent or outlive the application. A probe
 * comes before its request; a ReplyDeadline is attached to the reply once it exists, and
 * incompleteReply judges it after it has finished. Probes and deadlines both register with
 * InFlight, whose lists and ending flag are the one shared state. That state has no lock: track
 * ignores objects outside the application's thread. Once abortAll has set the flag, track aborts
 * whatever it is given until resetForTesting.
 */
#include "app/utils/http_guard.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "app/framework/callback_awaiter.h"

namespace HttpGuard {

std::optional<QString> refusal(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("invalid address");
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return std::nullopt;
    if (scheme == "http") {
        const QHostAddress address(url.host());
        if (url.host().compare("localhost", Qt::CaseInsensitive) == 0 || address.isLoopback()) return std::nullopt;
        return QStringLiteral("plain http is allowed only to loopback");
    }
    return QStringLiteral("unsupported scheme");
}

// For example "a\r\nB: 1" becomes "aB: 1", still one header line.
QByteArray headerValue(const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return bytes;
}

// A query already in the address is kept in its encoded form and the new pairs follow it: "a=1"
// with the pair k, "x+y" gives "a=1&k=x%2By". StrictMode makes QUrl take the text as already
// encoded.
QUrl withQuery(const QUrl& url, const QueryParams& query) {
    if (query.empty()) return url;
    QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty()) encoded += '&';
        encoded += name.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
    }
    QUrl result = url;
    result.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return result;
}

QString pathForLog(const QUrl& url) { return url.path(QUrl::FullyEncoded); }

// The result is already encoded, so "a/b" gives "a%2Fb"; encoding it again would turn the "%" into
// "%25".
QString pathSegment(const QString& value) { return QString::fromLatin1(value.toUtf8().toPercentEncoding()); }

}  // namespace HttpGuard

namespace {

// A port written in the address wins; 443 or 80 is used only when it names none.
int portOf(const QUrl& url) { return url.port(url.scheme().toLower() == "https" ? 443 : 80); }

std::optional<QString> probeOutcome(bool connected, const QTcpSocket& socket, int timeoutMs) {
    if (connected) return std::nullopt;
    // When the coroutine's own timer expires the socket has met no error and still reports its
    // initial UnknownSocketError, while waitForConnected sets SocketTimeoutError. Both mean that
    // time ran out, so both probes give the same text.
    if (socket.error() == QAbstractSocket::SocketTimeoutError || socket.error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("connect time-out after %1 ms").arg(timeoutMs);
    return socket.errorString();
}

}  // namespace

// The address is taken by value because the coroutine's frame must own it across the suspension.
QCoro::Task<std::optional<QString>> HttpGuard::connectProbe(QUrl url, int timeoutMs) {
    // Our own wait, not QCoro's: it must also end when the socket is aborted
    // at exit, which emits neither connected nor an error.
    // Deleted later: the coroutine resumes inside the socket's own signal.
    std::shared_ptr<QTcpSocket> socket(new QTcpSocket, [](QTcpSocket* s) { s->deleteLater(); });
    std::function<void(std::function<void(bool)>)> start = [socket, url, timeoutMs](std::function<void(bool)> resolve) {
        auto timer = new QTimer(socket.get());
        timer->setSingleShot(true);
        QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(), [resolve] { resolve(true); });
        QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(), [resolve] { resolve(false); });
        QObject::connect(socket.get(), &QAbstractSocket::stateChanged, socket.get(),
                         [resolve](QAbstractSocket::SocketState state) {
                             // The states on the way to a connection are passed over; only the
                             // fall back to unconnected ends the wait.
                             if (state == QAbstractSocket::UnconnectedState) resolve(false);
                         });
        QObject::connect(timer, &QTimer::timeout, socket.get(), [resolve] { resolve(false); });
        timer->start(timeoutMs);
        socket->connectToHost(url.host(), static_cast<quint16>(portOf(url)));
        // Tracked after connectToHost and after the handlers are connected: if the application is
        // already ending, track aborts the socket at once, and only a socket that has left the
        // unconnected state reports a change that ends the wait.
        InFlight::track(socket.get());
    };
    const bool connected = co_await fw::awaitCallback<bool>(std::move(start));
    // Asked before probeOutcome, because an aborted socket carries no error of its own and would
    // be reported as a time-out.
    if (!connected && InFlight::isEnding()) co_return QStringLiteral("the application is ending");
    auto outcome = probeOutcome(connected, *socket, timeoutMs);
    socket->abort();
    co_return outcome;
}

// Needs no event loop and is not tracked by InFlight, so the calling thread is held until the
// connection is made, fails or times out.
std::optional<QString> HttpGuard::connectProbeBlocking(const QUrl& url, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(portOf(url)));
    const bool connected = socket.waitForConnected(timeoutMs);
    auto outcome = probeOutcome(connected, socket, timeoutMs);
    socket.abort();
    return outcome;
}

// A child of the reply, so it is deleted with it and m_reply stays valid for its whole life. It
// must be created on the reply's thread.
ReplyDeadline::ReplyDeadline(QNetworkReply* reply, int timeoutMs, Kind kind) : QObject(reply), m_reply(reply) {
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a limit is never cut short.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this, timeoutMs, kind] {
        if (m_reply->isFinished()) return;
        // Set before the abort, which emits finished at once: a handler of that signal can already
        // read reason().
        m_reason = kind == Kind::Stall ? QStringLiteral("no data moved for %1 ms").arg(timeoutMs)
                                       : QStringLiteral("no reply within %1 ms").arg(timeoutMs);
        m_reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    if (kind == Kind::Stall) {
        // Each sign of movement restarts the full interval: with a limit of 30000 ms, a byte at
        // 29000 ms moves the deadline to 59000 ms. The isFinished test keeps a late progress
        // signal from starting the timer again after finished has stopped it.
        const auto moved = [this, timeoutMs] {
            if (!m_reply->isFinished()) m_timer.start(timeoutMs);
        };
        connect(reply, &QNetworkReply::uploadProgress, this, moved);
        connect(reply, &QNetworkReply::downloadProgress, this, moved);
        connect(reply, &QIODevice::readyRead, this, moved);
    }
    // Started right away for both kinds, so the wait for the first byte counts too.
    m_timer.start(timeoutMs);
    // Comes last because track may abort the reply on the spot; finished is by then connected to
    // stop the timer.
    InFlight::track(reply);
}

std::optional<QString> HttpGuard::incompleteReply(const QNetworkReply& reply, qint64 bodySize) {
    switch (reply.error()) {
        // Failures of the connection itself; the other errors stand for the
        // HTTP status, which the caller judges.
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        // An abort by ReplyDeadline or InFlight also ends up here.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProtocolFailure:
            return QStringLiteral("the reply was cut off: ") + reply.errorString();
        default:
            break;
    }
    // Qt unpacks a compressed body, whose length then differs from the
    // declared one; only a plain body can be measured.
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    // With 1000 bytes declared and 400 read, the reply counts as cut off. Without a declared
    // length nothing can be compared, and a longer body is not reported.
    if (declared.isValid() && !reply.hasRawHeader("Content-Encoding") && bodySize < declared.toLongLong()) {
        return QStringLiteral("the reply was cut off after %1 of %2 bytes").arg(bodySize).arg(declared.toLongLong());
    }
    return std::nullopt;
}

namespace {

// QPointer turns null when its object is deleted, so the lists own nothing and need no removal
// call when a request ends.
struct Tracked {
    std::vector<QPointer<QNetworkReply>> replies;
    std::vector<QPointer<QAbstractSocket>> sockets;
    bool ending = false;
    bool postRoutine = false;
};

Tracked& tracked() {
    static Tracked t;
    return t;
}

// Both the object and the caller must be on the application's thread, which is what lets the lists
// go without a lock. False when no application object exists.
bool onAppThread(const QObject* object) {
    return QCoreApplication::instance() && object->thread() == QCoreApplication::instance()->thread() &&
           QThread::currentThread() == object->thread();
}

// Run on each track call, so the lists do not grow with every request ever made.
template <class T>
void prune(std::vector<QPointer<T>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<T>& p) { return p.isNull(); }), list.end());
}

void installPostRoutine() {
    if (std::exchange(tracked().postRoutine, true)) return;
    // A test program or a tool has no component exit: the application's
    // destruction is its end.
    qAddPostRoutine([] {
        InFlight::abortAll();
        // Cleared so that a later application object in the same process registers the routine
        // anew.
        tracked().postRoutine = false;
    });
}

}  // namespace

namespace InFlight {

void track(QNetworkReply* reply) {
    if (!reply || !onAppThread(reply)) return;
    if (tracked().ending) {
        reply->abort();
        return;
    }
    installPostRoutine();
    prune(tracked().replies);
    tracked().replies.emplace_back(reply);
}

void track(QAbstractSocket* socket) {
    if (!socket || !onAppThread(socket)) return;
    if (tracked().ending) {
        socket->abort();
        return;
    }
    installPostRoutine();
    prune(tracked().sockets);
    tracked().sockets.emplace_back(socket);
}

void abortAll() {
    Tracked& t = tracked();
    // Set before any abort: a coroutine resumed below may start a new request, and track must then
    // abort it instead of listing it.
    t.ending = true;
    // An abort resumes the awaiting coroutine at once, which may end or
    // start others: take the lists first.
    auto replies = std::move(t.replies);
    auto sockets = std::move(t.sockets);
    t.replies.clear();
    t.sockets.clear();
    for (auto& reply : replies)
        if (reply && !reply->isFinished()) reply->abort();
    // The pointer is tested at its turn, since an earlier abort may have led to this socket's
    // deletion.
    for (auto& socket : sockets)
        if (socket) socket->abort();
    // The event loop may not run again, so objects given to deleteLater, such as the probe's
    // socket, are deleted here.
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool isEnding() { return tracked().ending; }

// postRoutine is left alone: the routine is still registered, and clearing the flag would install
// it twice.
void resetForTesting() {
    tracked().ending = false;
    tracked().replies.clear();
    tracked().sockets.clear();
}

}  // namespace InFlight

namespace {

// A request body that reads once: Qt asks to reset it before it sends the
// request again, and the refusal ends the reply instead.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // The base class adds what QIODevice has already taken into its own buffer but not yet handed
    // out.
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }
    bool atEnd() const override { return m_read >= m_bytes.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_read);
        // -1 tells the reader that the body is over, 0 only that nothing was asked for. A body of
        // 10 bytes read 4 at a time gives 4, 4, 2, then -1.
        if (n <= 0) return m_read >= m_bytes.size() ? -1 : 0;
        std::memcpy(data, m_bytes.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};

}  // namespace

bool HttpGuard::isNonIdempotent(const QByteArray& method) {
    const QByteArray upper = method.toUpper();
    return upper == "POST" || upper == "PATCH";
}

// The request is taken by value, so the attribute and header set below do not reach the caller's
// copy.
QNetworkReply* HttpGuard::sendOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& method,
                                   const QByteArray& body) {
    if (!isNonIdempotent(method)) return manager.sendCustomRequest(request, method, body);
    // Streamed as it is (not copied into a buffer Qt could replay), so the
    // length must be declared.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* device = new OneShotBody(body);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, device);
    // Parented only now because the reply does not exist before the call.
    device->setParent(reply);  // read by Qt until the reply ends
    return reply;
}
