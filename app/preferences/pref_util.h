#pragma once
// The component's preferences: 22 allow-listed keys in one JSON file
// (<support>/shared_preferences.json), read once into memory by initPref.
// A change is in memory at once, so a read always sees the last change, and
// is written atomically by a thread of the store's own (during the start,
// once its first frame is drawn: initPref(true)); flush waits for the file.
// UI thread only. Blocking: initPref reads a small file; flush waits for the
// disk. Failures are values: a key outside the allow-list, or a read before
// initPref answers nullopt / false and is logged under "prefUtil"; a failed
// write is logged there (and told through the write-failure notice) once for
// each run of failures, and tried again with the next change and every few
// seconds until it goes through.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class PrefUtil {
public:
    static constexpr const char* kTag = "prefUtil";
    static const std::vector<QString>& allowList();

    // Start-up step 2: loads the store from the support folder, then runs
    // setDefaultValues. Runs once per process; a second call answers false
    // and keeps the store. With keepWritesHeld the store is left held
    // (holdWrites), so the defaults are written with what follows, at the
    // caller's releaseWrites.
    static bool initPref(bool keepWritesHeld = false);
    // Told, besides the log, when a write of the file fails: once for each
    // run of failures (the writer tries again until one goes through).
    static void setWriteFailureNotice(std::function<void(const QString& reason)> notice);
    // The start-up rewrites, then FileUtil::initCreateDir.
    static void setDefaultValues();

    // T is int, bool, double, QString or QStringList. Nothing when the key is
    // unset or holds another type.
    template <typename T>
    static std::optional<T> getValue(const QString& key);
    template <typename T>
    static bool setValue(const QString& key, const T& value);
    static bool removeValue(const QString& key);

    // "themeMode" (0 system, 1 light, 2 dark): unset stores and answers 1; a
    // stored value outside 0..2 answers 1. ThemeUtil::getThemeMode reads it.
    static int themeMode();

    static bool isRecorderSkipDeviceChanged();
    static bool setRecorderSkipDeviceChanged(bool value);

    // The store's plain interface: text keys outside the allow-list (only
    // "downloaded_version"), in the same file. Nothing before initPref.
    static const std::vector<QString>& plainKeys();
    static std::optional<QString> getPlainText(const QString& key);
    static bool setPlainText(const QString& key, const QString& value);
    static bool removePlain(const QString& key);

    // Ends the hold of initPref(true): the changes held in memory since go to
    // the file in one synced write. Once: a later call writes nothing and
    // answers true. Answers false before initPref.
    static bool releaseWrites();
    // Waits until every change is in the file (the end of the process).
    // False, logged, when the last write failed.
    static bool flush();

    static QString storeFilePath();
    // For tests: forget the store (what it still has to write is written
    // first), so initPref runs again.
    static void resetForTesting();
};
