#pragma once
// The pieces of the component's log: the line format and the outputs.
// UI thread only. FileLogOutputBuffered writes at most once a second (on its
// clock timer) and at dispose(); a log call only formats and buffers a line.
// A failed write is reported on standard output and never reaches the
// caller: lines already written are dropped from the buffer, the rest stay
// for the next flush, which reopens the file; the buffer is capped so a
// file that stays unwritable cannot make it grow without bound.

#include <QDateTime>
#include <QFile>
#include <QString>

#include <deque>
#include <memory>

#include "app/framework/clock.h"

enum class LogLevel { info, warning, error };

class CustomLogPrinter {
public:
    // "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] <text>", text being "<tag>: <message>".
    static QString format(LogLevel level, const QString& text, const QDateTime& at);
    static QString levelName(LogLevel level);
};

class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void append(const QString& line) = 0;
    virtual void flush() {}
    virtual void dispose() {}
};

// Drops every line (logging switched off).
class NullLogOutput : public LogOutput {
public:
    void append(const QString&) override {}
};

class FileLogOutputBuffered : public LogOutput {
public:
    static constexpr size_t kDefaultMaxBufferedLines = 20000;
    static constexpr int kFlushIntervalMs = 1000;

    // Creates the folder, opens today's "<prefix>_<YYYY-MM-DD>.log" for
    // appending and starts the flush timer. An open failure is retried at
    // the next flush.
    FileLogOutputBuffered(QString folder, QString prefix = QStringLiteral("desktop"),
                          size_t maxBufferedLines = kDefaultMaxBufferedLines, fw::Clock& clock = fw::Clock::instance());
    ~FileLogOutputBuffered() override;

    void append(const QString& line) override;
    void flush() override;
    // Stops the timer, flushes and closes the file. Lines appended later are
    // buffered (up to the cap) but not written.
    void dispose() override;

    size_t bufferedLines() const { return m_buffer.size(); }
    size_t droppedLines() const { return m_dropped; }
    QString currentFilePath() const;
    static QString fileNameFor(const QString& prefix, const QDate& date);

private:
    bool openFor(const QDateTime& at);
    void closeFile();

    QString m_folder;
    QString m_prefix;
    size_t m_maxBuffered;
    fw::Clock& m_clock;
    QDateTime m_currentDate;
    std::deque<QString> m_buffer;
    size_t m_dropped = 0;
    std::unique_ptr<QFile> m_raf;
    std::unique_ptr<fw::ClockTimer> m_flushTimer;
};
