#include "app/utils/log_output.h"

#include <QDir>

#include <cstdio>

QString CustomLogPrinter::levelName(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return QStringLiteral("INFO");
        case LogLevel::warning:
            return QStringLiteral("WARNING");
        case LogLevel::error:
            return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

QString CustomLogPrinter::format(LogLevel level, const QString& text, const QDateTime& at) {
    const QDate d = at.date();
    const QTime t = at.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7 [%8] %9")
        .arg(d.year())
        .arg(d.month(), 2, 10, QChar('0'))
        .arg(d.day(), 2, 10, QChar('0'))
        .arg(t.hour(), 2, 10, QChar('0'))
        .arg(t.minute(), 2, 10, QChar('0'))
        .arg(t.second(), 2, 10, QChar('0'))
        .arg(t.msec(), 3, 10, QChar('0'))
        .arg(levelName(level), text);
}

FileLogOutputBuffered::FileLogOutputBuffered(QString folder, QString prefix, size_t maxBufferedLines, fw::Clock& clock)
    : m_folder(std::move(folder)),
      m_prefix(std::move(prefix)),
      m_maxBuffered(qMax<size_t>(maxBufferedLines, 1)),
      m_clock(clock) {
    QDir().mkpath(m_folder);
    m_currentDate = m_clock.now();
    openFor(m_currentDate);
    m_flushTimer = m_clock.createTimer();
    m_flushTimer->start(kFlushIntervalMs, true, [this] { flush(); });
}

FileLogOutputBuffered::~FileLogOutputBuffered() { dispose(); }

QString FileLogOutputBuffered::fileNameFor(const QString& prefix, const QDate& date) {
    return QStringLiteral("%1_%2-%3-%4.log")
        .arg(prefix)
        .arg(date.year())
        .arg(date.month(), 2, 10, QChar('0'))
        .arg(date.day(), 2, 10, QChar('0'));
}

QString FileLogOutputBuffered::currentFilePath() const {
    return QDir(m_folder).filePath(fileNameFor(m_prefix, m_currentDate.date()));
}

bool FileLogOutputBuffered::openFor(const QDateTime& at) {
    closeFile();
    m_currentDate = at;
    QDir().mkpath(m_folder);
    auto file = std::make_unique<QFile>(currentFilePath());
    // Unbuffered, so a failed write is seen at once and counted per line.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // logs name the user's projects
    m_raf = std::move(file);
    return true;
}

void FileLogOutputBuffered::closeFile() {
    if (m_raf) m_raf->close();
    m_raf.reset();
}

void FileLogOutputBuffered::append(const QString& line) {
    m_buffer.push_back(line);
    while (m_buffer.size() > m_maxBuffered) {
        m_buffer.pop_front();
        ++m_dropped;
    }
}

void FileLogOutputBuffered::flush() {
    if (m_buffer.empty()) return;
    const QDateTime now = m_clock.now();
    QString error;
    if (now.date() != m_currentDate.date()) {
        if (!openFor(now)) error = QStringLiteral("cannot open ") + currentFilePath();
    } else if (!m_raf && !openFor(m_currentDate)) {
        error = QStringLiteral("cannot open ") + currentFilePath();
    }
    if (error.isEmpty()) {
        while (!m_buffer.empty()) {
            const QByteArray bytes = m_buffer.front().toUtf8() + "\r\n";
            if (m_raf->write(bytes) != bytes.size()) {
                error = m_raf->errorString();
                // Start afresh next time: the file may have been removed or
                // the disk may have filled up.
                closeFile();
                break;
            }
            // Written: never again, whatever happens to the lines after it.
            m_buffer.pop_front();
        }
    }
    if (!error.isEmpty()) {
        std::fprintf(stdout, "Log write error: %s\n", error.toLocal8Bit().constData());
        std::fflush(stdout);
    }
}

void FileLogOutputBuffered::dispose() {
    if (m_flushTimer) m_flushTimer->stop();
    flush();
    closeFile();
}
