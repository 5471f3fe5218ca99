/*
 * Turns dates, durations and storage sizes into display text; both duration formats share
 * clockParts, which does the arithmetic once.
 */
#include "app/utils/date_util.h"

#include <QLocale>

#include "app/framework/clock.h"

QString DateUtil::formatDate(const QDateTime& date) { return formatDateWithFormat(date, "yyyy-MM-dd HH:mm:ss"); }

QString DateUtil::formatDateWithFormat(const QDateTime& date, const QString& pattern) {
    // A date in another time zone is shown in local time, with month and day names in the default
    // locale.
    return QLocale().toString(date.toLocalTime(), pattern);
}

QString DateUtil::getCurrentDate() { return formatDateWithFormat(fw::Clock::instance().now(), "yyyy_MM_dd HH:mm"); }

QString DurationUtil::formatMilliseconds(std::optional<qint64> ms) {
    if (!ms) return QStringLiteral("00:00");
    return formatDuration(std::chrono::milliseconds(*ms));
}

namespace {

// The parts of a duration (a negative one counts as none), each of at least
// two digits; the hours are not wrapped.
struct ClockParts {
    QString hours, minutes, seconds;
    bool belowAnHour;
};

ClockParts clockParts(std::chrono::milliseconds duration) {
    // The rest below a second is dropped: 3,725,999 ms is 3725 s, which gives 01, 02 and 05.
    const qint64 totalSeconds = qMax<qint64>(duration.count(), 0) / 1000;
    // Two is the least width, not a limit: 7 gives 07 and 123 stays 123.
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QChar('0')); };
    return {two(totalSeconds / 3600), two((totalSeconds / 60) % 60), two(totalSeconds % 60), totalSeconds < 3600};
}

}  // namespace

QString DurationUtil::formatDuration(std::chrono::milliseconds duration) {
    const ClockParts parts = clockParts(duration);
    // 3,599,999 ms still gives 59:59, and 3,600,000 ms gives 01:00:00.
    if (parts.belowAnHour) return parts.minutes + ":" + parts.seconds;
    return parts.hours + ":" + parts.minutes + ":" + parts.seconds;
}

QString DurationUtil::formatHoursMinutesSeconds(std::chrono::milliseconds duration) {
    const ClockParts parts = clockParts(duration);
    return parts.hours + ":" + parts.minutes + ":" + parts.seconds;
}

QString CommonUtils::deviceStorageFormat(qint64 megabytes) {
    // 1023 gives 1023.00 MB, 1024 gives 1.00 GB and 1536 gives 1.50 GB.
    if (megabytes > 1023) return QString::number(double(megabytes) / 1024.0, 'f', 2) + " GB";
    return QString::number(double(megabytes), 'f', 2) + " MB";
}
