#pragma once
// The pieces of the component's log: the line format and the outputs.
// An output lives on the UI thread; append() may be called from any thread.
// FileLogOutputBuffered writes once a second (on its clock timer), earlier
// when kEarlyFlushLines wait, and at dispose(); a thread whose line finds
// the buffer full while the file is writable writes the buffer itself; a log call only queues its
// time and text, and the flush formats every queued line and writes them
// in one go, so a thread that logs a line per frame formats and writes
// nothing. A failed write is reported on standard output and never reaches
// the caller: lines already written are dropped from the buffer, the rest
// stay for the next flush, which reopens the file; the buffer is capped so
// a file that stays unwritable cannot make it grow without bound.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "app/framework/clock.h"

enum class LogLevel { info, warning, error };

class CustomLogPrinter {
public:
    // "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] <text>", text being "<tag>: <message>".
    static QString format(LogLevel level, const QString& text, const QDateTime& at);
    static QString levelName(LogLevel level);
};

// A line as it waits in the buffer: its text is put together at the flush.
struct LogRecord {
    enum class Kind {
        Stamped,  // "<time> [LEVEL] " + text + utf8, the time being atMs
        Whole,    // text, a line as it stands
        Rest,     // utf8: the unwritten end of a line a failed write cut
    };
    Kind kind = Kind::Whole;
    LogLevel level{};
    qint64 atMs = 0;  // milliseconds since the epoch
    QString text;
    QByteArray utf8;  // written after text, already UTF-8
};

// Local time fields of moments given in milliseconds since the epoch,
// reading the time zone once per quarter hour of them (a zone look-up per
// line stats the zone file).
class LocalTimeCache {
public:
    QDateTime fieldsAt(qint64 msSinceEpoch);

private:
    qint64 m_quarter = -1;
    qint64 m_offsetMs = 0;
};

class LogOutput {
public:
    virtual ~LogOutput() = default;
    // A whole line, as it stands.
    virtual void append(const QString& line) = 0;
    // Any thread.
    virtual void append(LogRecord record) { Q_UNUSED(record); }
    virtual void flush() {}
    virtual void dispose() {}
};

// Drops every line (logging switched off).
class NullLogOutput : public LogOutput {
public:
    void append(const QString&) override {}
    void append(LogRecord) override {}
};

class FileLogOutputBuffered : public LogOutput {
public:
    static constexpr size_t kDefaultMaxBufferedLines = 20000;
    static constexpr int kFlushIntervalMs = 1000;
    // Lines waiting that ask for a flush before the timer's, so that a
    // burst (a transfer logs four lines a frame) never meets the cap.
    static constexpr size_t kEarlyFlushLines = 2048;

    // Creates the folder, opens today's "<prefix>_<YYYY-MM-DD>.log" for
    // appending and starts the flush timer. An open failure is retried at
    // the next flush.
    FileLogOutputBuffered(QString folder, QString prefix = QStringLiteral("desktop"),
                          size_t maxBufferedLines = kDefaultMaxBufferedLines, fw::Clock& clock = fw::Clock::instance());
    ~FileLogOutputBuffered() override;

    void append(const QString& line) override;
    void append(LogRecord record) override;
    // Any thread: the timer's and dispose's, or a poster's whose line found
    // the buffer full.
    void flush() override;
    // Stops the timer, flushes and closes the file. Lines appended later are
    // buffered (up to the cap) but not written.
    void dispose() override;

    size_t bufferedLines() const;
    size_t droppedLines() const;
    QString currentFilePath() const;
    static QString fileNameFor(const QString& prefix, const QDate& date);

private:
    // Under m_writeMutex, as the rest below.
    QString pathOfCurrentDate() const;
    bool openFor(const QDateTime& at);
    void closeFile();
    void push(LogRecord record);
    // Writes `bytes` whole or fails; answers how many were written.
    qint64 writeAll(const QByteArray& bytes, QString& error);

    QString m_folder;
    QString m_prefix;
    size_t m_maxBuffered;
    fw::Clock& m_clock;
    QDateTime m_currentDate;
    // Held by a flush, which a thread that finds the buffer full runs too:
    // guards the file, its date, m_times and m_disposed. Taken before m_mutex.
    mutable std::mutex m_writeMutex;
    std::atomic<bool> m_writeFailed{false};  // the last flush did not write all
    mutable std::mutex m_mutex;              // guards m_buffer and m_dropped
    std::deque<LogRecord> m_buffer;
    size_t m_dropped = 0;
    LocalTimeCache m_times;  // flush only
    std::unique_ptr<QFile> m_raf;
    std::unique_ptr<fw::ClockTimer> m_flushTimer;
    // Receives the early flush on the UI thread; gone with the output, so a
    // flush queued before it ended never runs.
    std::unique_ptr<QObject> m_flushTarget = std::make_unique<QObject>();
    std::atomic<bool> m_earlyFlushQueued{false};
    bool m_disposed = false;
};
