#include "app/utils/date_util.h"

#include <QLocale>

#include "app/framework/clock.h"

QString DateUtil::formatDate(const QDateTime& date) { return formatDateWithFormat(date, "yyyy-MM-dd HH:mm:ss"); }

QString DateUtil::formatDateWithFormat(const QDateTime& date, const QString& pattern) {
    return QLocale().toString(date.toLocalTime(), pattern);
}

QString DateUtil::getCurrentDate() { return formatDateWithFormat(fw::Clock::instance().now(), "yyyy_MM_dd HH:mm"); }

QString DurationUtil::formatMilliseconds(std::optional<qint64> ms) {
    if (!ms) return QStringLiteral("00:00");
    return formatDuration(std::chrono::milliseconds(*ms));
}

QString DurationUtil::formatDuration(std::chrono::milliseconds duration) {
    const qint64 totalSeconds = qMax<qint64>(duration.count(), 0) / 1000;
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = (totalSeconds / 60) % 60;
    const qint64 seconds = totalSeconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QChar('0')); };
    if (hours == 0) return two(minutes) + ":" + two(seconds);
    return two(hours) + ":" + two(minutes) + ":" + two(seconds);
}

QString CommonUtils::deviceStorageFormat(qint64 megabytes) {
    if (megabytes > 1023) return QString::number(double(megabytes) / 1024.0, 'f', 2) + " GB";
    return QString::number(double(megabytes), 'f', 2) + " MB";
}
