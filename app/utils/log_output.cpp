/*
 * Turns log records into text lines and appends them in batches to one file per day. Both append()
 * forms end in push(), which queues the record under m_mutex; flush() swaps the whole queue out,
 * formats it into one byte array, writes that, and puts back at the front whatever did not reach
 * the file. m_writeMutex covers the file and its date and is taken before m_mutex, so loggers can
 * go on queueing during a slow write. After dispose() a flush returns without writing.
 */
#include "app/utils/log_output.h"

#include <QDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Fills the digits from the right, so 7 with width 3 comes out as "007". Digits beyond the width
// are cut off, and width may not exceed the 8 bytes of the array.
void appendDigits(QByteArray& out, int value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, width);
}

// "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] " + text + utf8 + CRLF, as format() makes it.
const char* levelText(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARNING";
        case LogLevel::error:
            return "ERROR";
    }
    return "INFO";
}

// The UTF-8 of the texts a flush writes; a worker's lines share one prefix
// string, converted once.
class Utf8OfText {
public:
    const QByteArray& of(const QString& text) {
        // Compares the shared data, not the characters, so a run of records holding copies of one
        // prefix costs a pointer check each. m_text keeps its own reference, so that data cannot
        // be freed and reused for another text while it is remembered.
        if (!text.isSharedWith(m_text) || text.isEmpty()) {
            m_text = text;
            m_utf8 = text.toUtf8();
        }
        return m_utf8;
    }

private:
    QString m_text;
    QByteArray m_utf8;
};

// Only the date and time fields of `fields` count here: it comes from LocalTimeCache, which marks
// local time as UTC.
void appendStampedLine(QByteArray& out, const LogRecord& record, const QDateTime& fields, Utf8OfText& texts) {
    const QDate d = fields.date();
    const QTime t = fields.time();
    struct Field {
        int value, width;
        char after;  // 0: none
    };
    const Field parts[] = {{d.year(), 4, '-'},   {d.month(), 2, '-'},  {d.day(), 2, ' '}, {t.hour(), 2, ':'},
                           {t.minute(), 2, ':'}, {t.second(), 2, '.'}, {t.msec(), 3, 0}};
    for (const Field& part : parts) {
        appendDigits(out, part.value, part.width);
        if (part.after) out.append(part.after);
    }
    out.append(" [");
    out.append(levelText(record.level));
    out.append("] ");
    out.append(texts.of(record.text));
    out.append(record.utf8);
    out.append("\r\n");
}

}  // namespace

// The result is marked UTC but its fields read as local time: at an offset of two hours, 0 gives
// 02:00 on 1 January 1970. Use it for its fields, not as a moment in time.
QDateTime LocalTimeCache::fieldsAt(qint64 msSinceEpoch) {
    // The quarter is rounded down on both sides of the epoch: 899999 gives 0, 900000 gives 1, and
    // -900001 gives -2 where plain division would give -1.
    constexpr qint64 kQuarterMs = 15 * 60 * 1000;
    // Zones change their offset on a whole or half hour.
    const qint64 quarter = msSinceEpoch >= 0 ? msSinceEpoch / kQuarterMs : (msSinceEpoch + 1) / kQuarterMs - 1;
    if (quarter != m_quarter) {
        m_offsetMs = static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(msSinceEpoch).offsetFromUtc()) * 1000;
        m_quarter = quarter;
    }
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch + m_offsetMs, Qt::UTC);
}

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

// The text goes in with the last arg() call, so a "%1" inside a message stays as it is.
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
    // No lock is needed yet, as no other thread can know the object. If the file does not open,
    // m_raf stays null, which is what makes flush() try again.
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
    std::lock_guard write(m_writeMutex);
    return pathOfCurrentDate();
}

// Takes no lock itself: flush() calls it while holding m_writeMutex, which is not recursive, so
// going through currentFilePath() there would deadlock.
QString FileLogOutputBuffered::pathOfCurrentDate() const {
    return QDir(m_folder).filePath(fileNameFor(m_prefix, m_currentDate.date()));
}

bool FileLogOutputBuffered::openFor(const QDateTime& at) {
    closeFile();
    // Set before the open is tried, so that after a failure the error message names the right file
    // and the next flush retries the same day.
    m_currentDate = at;
    // Repeated at each open because the folder may have been removed since the constructor made
    // it.
    QDir().mkpath(m_folder);
    auto file = std::make_unique<QFile>(pathOfCurrentDate());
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

// The record keeps its default kind, Whole, so the flush adds nothing but the line end.
void FileLogOutputBuffered::append(const QString& line) {
    LogRecord record;
    record.text = line;
    push(std::move(record));
}

void FileLogOutputBuffered::append(LogRecord record) { push(std::move(record)); }

// Locks m_mutex twice, in short blocks, and calls flush() between them, because flush() takes
// m_writeMutex first and then m_mutex itself.
void FileLogOutputBuffered::push(LogRecord record) {
    size_t waiting = 0;
    {
        std::lock_guard lock(m_mutex);
        m_buffer.push_back(std::move(record));
        waiting = m_buffer.size();
    }
    // The UI loop has not kept up (a thread logs faster than it flushes, or
    // the loop is busy): the lines are written here rather than dropped,
    // unless the file is failing, where only the cap keeps memory bounded.
    if (waiting > m_maxBuffered && !m_writeFailed.load()) flush();
    {
        std::lock_guard lock(m_mutex);
        // The oldest lines go first: with a cap of 3 and a failing file, a fourth line pushes out
        // the first and m_dropped becomes 1.
        while (m_buffer.size() > m_maxBuffered) {
            m_buffer.pop_front();
            ++m_dropped;
        }
        waiting = m_buffer.size();
    }
    // exchange() has to stay last: it sets the flag, and a flag set without a queued flush would
    // hold back early flushes until the next flush clears it. With a cap of kEarlyFlushLines or
    // less, the full buffer triggers the write instead.
    if (waiting >= kEarlyFlushLines && m_maxBuffered > kEarlyFlushLines && !m_earlyFlushQueued.exchange(true))
        QMetaObject::invokeMethod(
            m_flushTarget.get(), [this] { flush(); }, Qt::QueuedConnection);
}

size_t FileLogOutputBuffered::bufferedLines() const {
    std::lock_guard lock(m_mutex);
    return m_buffer.size();
}

size_t FileLogOutputBuffered::droppedLines() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

// Needs an open m_raf. A write may take only part of the bytes, so it goes on from where the last
// one stopped; on failure the count returned still covers what did get out.
qint64 FileLogOutputBuffered::writeAll(const QByteArray& bytes, QString& error) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = m_raf->write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            error = m_raf->errorString();
            // Start afresh next time: the file may have been removed or
            // the disk may have filled up.
            closeFile();
            break;
        }
        written += n;
    }
    return written;
}

void FileLogOutputBuffered::flush() {
    // Cleared before the queue is taken, so lines that arrive during the write can ask for a flush
    // of their own.
    m_earlyFlushQueued.store(false);
    std::lock_guard write(m_writeMutex);
    if (m_disposed) return;
    std::deque<LogRecord> lines;
    {
        std::lock_guard lock(m_mutex);
        lines.swap(m_buffer);
    }
    if (lines.empty()) return;
    const QDateTime now = m_clock.now();
    QString error;
    // The day is that of the flush, not of the record: a line stamped 23:59:59.900 and flushed at
    // 00:00:00.400 goes into the new day's file.
    if (now.date() != m_currentDate.date()) {
        if (!openFor(now)) error = QStringLiteral("cannot open ") + pathOfCurrentDate();
    } else if (!m_raf && !openFor(m_currentDate)) {
        error = QStringLiteral("cannot open ") + pathOfCurrentDate();
    }
    if (error.isEmpty()) {
        QByteArray bytes;
        std::vector<qint64> ends;  // where each line's bytes end
        ends.reserve(lines.size());
        Utf8OfText texts;
        for (const LogRecord& record : lines) {
            switch (record.kind) {
                case LogRecord::Kind::Stamped:
                    appendStampedLine(bytes, record, m_times.fieldsAt(record.atMs), texts);
                    break;
                case LogRecord::Kind::Whole:
                    bytes.append(record.text.toUtf8()).append("\r\n");
                    break;
                case LogRecord::Kind::Rest:
                    // These bytes already include the line end, or what is left of it, so none is
                    // added.
                    bytes.append(record.utf8);
                    break;
            }
            ends.push_back(bytes.size());
        }
        // With ends of 10, 25 and 40 and 30 bytes written, two lines are done and the third is
        // replaced by its last 10 bytes. With exactly 25 written, the third has not been started
        // and stays as it was.
        const qint64 written = writeAll(bytes, error);
        // Written: never again, whatever happens to the lines after it. A
        // line cut short keeps its unwritten end, so it is whole in the file.
        const auto done = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
        if (done < lines.size()) {
            const qint64 start = done == 0 ? 0 : ends[done - 1];
            if (written > start) {
                LogRecord rest;
                rest.kind = LogRecord::Kind::Rest;
                rest.utf8 = bytes.mid(written, ends[done] - written);
                lines[done] = std::move(rest);
            }
        }
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(done, lines.size())));
    }
    if (!lines.empty()) {
        // Before whatever came meanwhile, within the cap.
        std::lock_guard lock(m_mutex);
        m_buffer.insert(m_buffer.begin(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        // The lines just put back are the oldest, so they give way before newer ones.
        while (m_buffer.size() > m_maxBuffered) {
            m_buffer.pop_front();
            ++m_dropped;
        }
    }
    // While this is set, push() leaves a full buffer to the cap instead of trying the file again
    // for each line.
    m_writeFailed.store(!error.isEmpty());
    if (!error.isEmpty()) {
        std::fprintf(stdout, "Log write error: %s\n", error.toLocal8Bit().constData());
        std::fflush(stdout);
    }
}

// The flush must come before m_disposed is set, or it would return without writing, and before the
// lock, which it takes itself. A second call finds nothing left to do.
void FileLogOutputBuffered::dispose() {
    if (m_flushTimer) m_flushTimer->stop();
    flush();
    std::lock_guard write(m_writeMutex);
    m_disposed = true;
    closeFile();
}
