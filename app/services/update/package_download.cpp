#include "app/services/update/package_download.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include "app/api/http_guard.h"
#include "engine/thread_alt_stack.h"

namespace {

// What the reply may hold unread: the file keeps up, and memory stays flat.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;

// Lives for the process: a cancel ends the download inside the reply's own
// abort(), so nothing that owns the reply may go with the coroutine.
QNetworkAccessManager& manager() {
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
    auto file = std::make_unique<QTemporaryFile>(folder + '/' + fileName + ".XXXXXX.part");
    file->setAutoRemove(false);
    if (!file->open())
        co_return outcome(Kind::failed, "cannot create a file in " + folder + ": " + file->errorString());
    const QString tempPath = file->fileName();
    const auto discard = [&](DownloadOutcome o) {
        file->close();
        QFile::remove(tempPath);
        return o;
    };

    if (const auto unreachable = co_await HttpGuard::connectProbe(url, timeouts.connectMs))
        co_return discard(outcome(Kind::failed, *unreachable));
    if (token->isCancelled()) co_return discard(outcome(Kind::cancelled));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = manager().get(request);
    reply->setReadBufferSize(kReadBuffer);
    token->attach(reply);
    const auto* deadline = new ReplyDeadline(reply, timeouts.stallMs, ReplyDeadline::Kind::Stall);
    QString writeError;
    qint64 written = 0;
    QObject::connect(reply, &QIODevice::readyRead, reply, [&, reply] {
        const QByteArray piece = reply->readAll();
        if (!writeError.isEmpty()) return;
        if (file->write(piece) != piece.size()) {
            writeError = "cannot write the package: " + file->errorString();
            reply->abort();
            return;
        }
        written += piece.size();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&progress](qint64 received, qint64 total) {
        if (progress) progress(received, total);
    });
    co_await reply;
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    // What arrived together with the end.
    const QByteArray rest = reply->readAll();
    if (writeError.isEmpty() && file->write(rest) != rest.size())
        writeError = "cannot write the package: " + file->errorString();
    written += rest.size();

    if (token->isCancelled()) co_return discard(outcome(Kind::cancelled));
    if (!writeError.isEmpty()) co_return discard(outcome(Kind::failed, writeError));
    if (!deadline->reason().isEmpty()) co_return discard(outcome(Kind::failed, deadline->reason()));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) co_return discard(outcome(Kind::failed, reply->errorString()));
    if (const auto cut = HttpGuard::incompleteReply(*reply, written)) co_return discard(outcome(Kind::failed, *cut));
    if (status != 200 && status != 206) {
        if (reply->error() != QNetworkReply::NoError)
            co_return discard(outcome(Kind::failed, reply->errorString(), status));
        co_return discard(outcome(Kind::badStatus, {}, status));
    }
    if (!file->flush()) co_return discard(outcome(Kind::failed, "cannot write the package: " + file->errorString()));
    file->close();
    DownloadOutcome done = outcome(Kind::received, {}, status);
    done.tempPath = tempPath;
    co_return done;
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
