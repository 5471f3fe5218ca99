#pragma once
// One package download: streams a GET into a new temporary file of its own
// in the target folder ("<name>.XXXXXX.part", created exclusively), so a
// download never writes over another's file and a failed or cancelled one
// removes only its own. The address must pass HttpGuard; redirects only to
// the same origin; the connection must be made within connectMs and the
// download fails when no byte has come for stallMs. md5HexOfFile digests a
// file on a worker thread. UI thread only for fetch; nothing blocks.

#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

struct DownloadTimeouts {
    int connectMs = 5000;
    int stallMs = 30000;
};

// Cancels one download: the reply is aborted at once.
class DownloadCancelToken {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    void attach(QNetworkReply* reply) { m_reply = reply; }

private:
    bool m_cancelled = false;
    QPointer<QNetworkReply> m_reply;
};

struct DownloadOutcome {
    enum class Kind {
        received,   // status 200 or 206 and the whole body: the file is at tempPath
        badStatus,  // another status without a transport error
        failed,     // no connection, cut off, stalled, refused address, a write error
        cancelled
    };
    Kind kind = Kind::failed;
    int status = 0;
    QString error;
    QString tempPath;  // only for received; the caller owns the file then
};

class PackageDownload {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // Removes the stale part files of earlier downloads (of a killed
    // process, or of this one) first: every new download starts clean.
    static QCoro::Task<DownloadOutcome> fetch(QUrl url, QString folder, QString fileName,
                                              std::shared_ptr<DownloadCancelToken> token, Progress progress,
                                              DownloadTimeouts timeouts);

    // Removes from folder the part files that downloads left behind
    // ("<fileName>.XXXXXX.part"; with no fileName every "<…>.exe.XXXXXX.part",
    // the names the updater's packages have), keeping those a download of
    // this process is writing now. Plain files only, nothing below folder.
    // Blocking file work on the calling thread; the number removed.
    static int removeStaleParts(const QString& folder, const QString& fileName = {});
};

// The file's MD5 in lower-case hex, computed on a worker; none when it
// cannot be read.
QCoro::Task<std::optional<QString>> md5HexOfFile(QString path);
