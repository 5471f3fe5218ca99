#pragma once
// BoundedReply: a reply's body read as it comes, up to a ceiling the caller
// chooses from what its service can legitimately send. A reply that declares
// more (Content-Length) or brings more (counted as the bytes arrive, so a
// chunked or endless body is caught too) is aborted at once: what was read
// is freed, reason() says why, and the awaiting call ends with that failure
// instead of holding the whole body, and copies of it, in memory.
// Lives on the reply's thread (a child of the reply); never blocks.

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class BoundedReply : public QObject {
public:
    // Ceilings the clients choose from. A JSON answer of these services (an
    // envelope, a session URL, a package list, an account record) is a few
    // KB; the ceiling leaves a wide margin and still stops a body that could
    // only come from a broken or hostile peer.
    static constexpr qint64 kJsonAnswer = 256 * 1024;
    // A page of rich text (an agreement) with its markup.
    static constexpr qint64 kTextPage = 2 * 1024 * 1024;
    // A whole transcript with its translation, word by word, of the longest
    // recording the offline service takes.
    static constexpr qint64 kTranscript = 64 * 1024 * 1024;

    BoundedReply(QNetworkReply* reply, qint64 maxBytes);

    // The body: what was read so far and what the reply still holds. Empty
    // once the reply was refused. Call once, when the reply has finished.
    QByteArray take();
    // Why the reply was refused; empty when it fits.
    QString reason() const { return m_reason; }
    qint64 maxBytes() const { return m_max; }

private:
    void readAvailable();
    void refuse(const QString& why);

    QNetworkReply* m_reply;
    qint64 m_max;
    QByteArray m_body;
    QString m_reason;
};
