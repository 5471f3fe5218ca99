#include "app/utils/bounded_reply.h"

#include <algorithm>

namespace {
// Qt keeps at most this much of the body for us between reads, so the
// socket is not read faster than the body is counted.
constexpr qint64 kReadBuffer = 64 * 1024;
}  // namespace

BoundedReply::BoundedReply(QNetworkReply* reply, qint64 maxBytes) : QObject(reply), m_reply(reply), m_max(maxBytes) {
    reply->setReadBufferSize(kReadBuffer);
    // Qt's HTTP thread learns the size only from a change made after the
    // request has started, and a request with a body (every one of ours,
    // a GET's empty one too) starts from the event loop, after this. Told
    // too early, that thread reads as fast as the peer sends and sees an
    // abort only when the socket runs dry, which a fast endless body never
    // lets happen. Told again once the start has run, it reads no more than
    // the buffer ahead of us, so after an abort it is idle and drops the
    // connection at once.
    QMetaObject::invokeMethod(
        this, [this] { m_reply->setReadBufferSize(kReadBuffer); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > m_max)
            refuse(QStringLiteral("the reply declares %1 bytes, more than the %2 bytes allowed")
                       .arg(declared.toLongLong())
                       .arg(m_max));
    });
    connect(reply, &QIODevice::readyRead, this, &BoundedReply::readAvailable);
}

void BoundedReply::readAvailable() {
    if (!m_reason.isEmpty()) return;
    while (m_reply->bytesAvailable() > 0) {
        // One byte past the ceiling is enough to know the body is too large.
        const qint64 room = m_max + 1 - m_body.size();
        const QByteArray chunk = m_reply->read(std::min(m_reply->bytesAvailable(), room));
        if (chunk.isEmpty()) break;
        m_body += chunk;
        if (m_body.size() > m_max) {
            refuse(QStringLiteral("the reply is larger than the %1 bytes allowed").arg(m_max));
            return;
        }
    }
}

void BoundedReply::refuse(const QString& why) {
    if (!m_reason.isEmpty()) return;
    m_reason = why;
    m_body = QByteArray();
    // May finish the reply, and resume its caller, before it returns.
    if (!m_reply->isFinished()) m_reply->abort();
}

QByteArray BoundedReply::take() {
    readAvailable();
    return std::exchange(m_body, QByteArray());
}
