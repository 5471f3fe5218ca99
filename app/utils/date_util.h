#pragma once
// Date and duration formatting. Pure, any thread, except getCurrentDate,
// which reads the component's clock (UI thread).

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

class DateUtil {
public:
    // "yyyy-MM-dd HH:mm:ss" of the local time.
    static QString formatDate(const QDateTime& date);
    // Qt date pattern in the default locale.
    static QString formatDateWithFormat(const QDateTime& date, const QString& pattern);
    // "yyyy_MM_dd HH:mm" of now.
    static QString getCurrentDate();
};

class DurationUtil {
public:
    // "00:00" for none.
    static QString formatMilliseconds(std::optional<qint64> ms);
    // MM:SS below one hour, HH:MM:SS from one hour on (hours not wrapped):
    // a recording's length and the played time.
    static QString formatDuration(std::chrono::milliseconds duration);
    // HH:MM:SS at any length (hours not wrapped): the running clock of a
    // live session, whose width stays put as it passes the hour.
    static QString formatHoursMinutesSeconds(std::chrono::milliseconds duration);
};

class CommonUtils {
public:
    // Above 1023 MB: GB with two decimals, else MB with two decimals.
    static QString deviceStorageFormat(qint64 megabytes);
};
