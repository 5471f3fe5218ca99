#include "app/services/update/package_download.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include "app/utils/http_guard.h"
#include "engine/thread_alt_stack.h"

namespace {

// What the reply may hold unread, and what may wait for the writer: memory
// stays flat however fast the sender and however slow the disk.
constexpr qint64 kReadBuffer = 1024 * 1024;
constexpr qint64 kMaxQueued = 8 * 1024 * 1024;

// Writes the package on a thread of its own: a disk that throttles writers
// (the kernel's dirty-page limits) then holds up this thread, never the UI
// loop. push, queued, abandon and finish are for the UI thread.
class PackageWriter {
public:
    explicit PackageWriter(QString path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~PackageWriter() {
        abandon();
        if (m_thread.joinable()) m_thread.join();
    }
    void push(QByteArray piece) {
        if (piece.isEmpty()) return;
        {
            std::lock_guard lock(m_mutex);
            m_queued += piece.size();
            m_pieces.push_back(std::move(piece));
        }
        m_changed.notify_one();
    }
    qint64 queued() const {
        std::lock_guard lock(m_mutex);
        return m_queued;
    }
    // The rest is dropped; the file is left as it is.
    void abandon() {
        {
            std::lock_guard lock(m_mutex);
            m_abandoned = m_done = true;
            m_pieces.clear();
            m_queued = 0;
        }
        m_changed.notify_one();
    }
    // Writes what is queued, closes the file and ends the thread, without
    // blocking the loop; the write error, if any.
    QCoro::Task<std::optional<QString>> finish() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_one();
        QFuture<void> joined = QtConcurrent::run([this] { m_thread.join(); });
        co_await joined;
        std::lock_guard lock(m_mutex);
        co_return m_error;
    }

private:
    void run() {
        engine::ThreadAltStack altStack;
        QFile file(m_path);
        const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_done || !m_pieces.empty(); });
                if (m_pieces.empty()) break;
                piece = std::move(m_pieces.front());
                m_pieces.pop_front();
            }
            const bool ok = opened && !m_error && file.write(piece) == piece.size();
            std::lock_guard lock(m_mutex);
            m_queued -= piece.size();
            if (!ok && !m_error) m_error = "cannot write the package: " + file.errorString();
        }
        const bool flushed = !opened || file.flush();
        std::lock_guard lock(m_mutex);
        if (!opened && !m_abandoned) m_error = "cannot open the package file: " + file.errorString();
        if (!flushed && !m_error) m_error = "cannot write the package: " + file.errorString();
    }

    const QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    qint64 m_queued = 0;
    bool m_done = false, m_abandoned = false;
    std::optional<QString> m_error;
    std::thread m_thread;
};

// The part files downloads of this process are writing now.
std::set<QString>& partsInUse() {
    static std::set<QString> paths;
    return paths;
}

// Lives for the process: a cancel ends the download inside the reply's own
// abort(), so nothing that owns the reply may go with the coroutine.
QNetworkAccessManager& downloadManager() {
    static QPointer<QNetworkAccessManager> m;
    if (!m) m = new QNetworkAccessManager(QCoreApplication::instance());
    return *m;
}

DownloadOutcome outcome(DownloadOutcome::Kind kind, QString error = {}, int status = 0) {
    DownloadOutcome o;
    o.kind = kind;
    o.error = std::move(error);
    o.status = status;
    return o;
}

}  // namespace

void DownloadCancelToken::cancel() {
    m_cancelled = true;
    if (m_reply && !m_reply->isFinished()) m_reply->abort();
}

QCoro::Task<DownloadOutcome> PackageDownload::fetch(QUrl url, QString folder, QString fileName,
                                                    std::shared_ptr<DownloadCancelToken> token, Progress progress,
                                                    DownloadTimeouts timeouts) {
    using Kind = DownloadOutcome::Kind;
    if (const auto refused = HttpGuard::refusal(url)) co_return outcome(Kind::failed, *refused);
    removeStaleParts(folder, fileName);
    QString tempPath;
    {
        QTemporaryFile created(folder + '/' + fileName + ".XXXXXX.part");
        created.setAutoRemove(false);
        if (!created.open())
            co_return outcome(Kind::failed, "cannot create a file in " + folder + ": " + created.errorString());
        tempPath = created.fileName();
    }
    partsInUse().insert(tempPath);
    struct InUse {
        QString path;
        ~InUse() { partsInUse().erase(path); }
    } inUse{tempPath};
    PackageWriter writer(tempPath);
    DownloadOutcome result = outcome(Kind::failed);
    if (const auto unreachable = co_await HttpGuard::connectProbe(url, timeouts.connectMs)) {
        result = outcome(Kind::failed, *unreachable);
    } else if (token->isCancelled()) {
        result = outcome(Kind::cancelled);
    } else {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkReply* reply = downloadManager().get(request);
        reply->setReadBufferSize(kReadBuffer);
        token->attach(reply);
        const auto* deadline = new ReplyDeadline(reply, timeouts.stallMs, ReplyDeadline::Kind::Stall);
        qint64 received = 0;
        // While the writer is behind, the reply's capped buffer holds the
        // rest back (and with it the sender); a tick takes it up again.
        auto* resume = new QTimer(reply);
        resume->setInterval(10);
        const auto take = [&, reply, resume] {
            if (writer.queued() >= kMaxQueued) {
                resume->start();
                return;
            }
            resume->stop();
            const QByteArray piece = reply->readAll();
            received += piece.size();
            writer.push(piece);
        };
        // The context of our own connections, which use this frame: cut
        // when the reply ends. Qt's own connections of the reply stay, among
        // them the one that carries a cancel's abort to its HTTP thread,
        // which then drops the connection; the abort goes out after the
        // reply has finished, so after this frame resumed.
        QObject taker;
        QObject::connect(resume, &QTimer::timeout, &taker, take);
        QObject::connect(reply, &QIODevice::readyRead, &taker, take);
        QObject::connect(reply, &QNetworkReply::downloadProgress, &taker, [&progress](qint64 got, qint64 total) {
            if (progress) progress(got, total);
        });
        co_await reply;
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply,
                                                                       [](QNetworkReply* r) { r->deleteLater(); });
        resume->stop();
        QObject::disconnect(reply, nullptr, &taker, nullptr);
        QObject::disconnect(resume, nullptr, &taker, nullptr);
        // What arrived together with the end.
        const QByteArray rest = reply->readAll();
        received += rest.size();
        writer.push(rest);

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (token->isCancelled())
            result = outcome(Kind::cancelled);
        else if (!deadline->reason().isEmpty())
            result = outcome(Kind::failed, deadline->reason());
        else if (status == 0)
            result = outcome(Kind::failed, reply->errorString());
        else if (const auto cut = HttpGuard::incompleteReply(*reply, received))
            result = outcome(Kind::failed, *cut);
        else if (status != 200 && status != 206)
            result = reply->error() != QNetworkReply::NoError ? outcome(Kind::failed, reply->errorString(), status)
                                                              : outcome(Kind::badStatus, {}, status);
        else
            result = outcome(Kind::received, {}, status);
    }
    if (result.kind != Kind::received) writer.abandon();
    const std::optional<QString> writeError = co_await writer.finish();
    if (result.kind == Kind::received && writeError) result = outcome(Kind::failed, *writeError);
    if (result.kind == Kind::received)
        result.tempPath = tempPath;
    else
        QFile::remove(tempPath);
    co_return result;
}

int PackageDownload::removeStaleParts(const QString& folder, const QString& fileName) {
    // QTemporaryFile's six characters in place of XXXXXX.
    static const QRegularExpression anyPackage(QStringLiteral("^.+\\.exe\\.[A-Za-z0-9]{6}\\.part$"));
    const QRegularExpression ofName(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}\\.part$").arg(QRegularExpression::escape(fileName)));
    const QRegularExpression& pattern = fileName.isEmpty() ? anyPackage : ofName;
    if (folder.isEmpty()) return 0;
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !pattern.match(entry.fileName()).hasMatch()) continue;
        if (partsInUse().count(entry.absoluteFilePath()) || partsInUse().count(entry.filePath())) continue;
        if (QFile::remove(entry.absoluteFilePath())) ++removed;
    }
    return removed;
}

QCoro::Task<std::optional<QString>> md5HexOfFile(QString path) {
    QFuture<std::optional<QString>> digesting = QtConcurrent::run([path]() -> std::optional<QString> {
        engine::ThreadAltStack altStack;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!hash.addData(&file)) return std::nullopt;
        return QString::fromLatin1(hash.result().toHex());
    });
    co_return co_await digesting;
}
