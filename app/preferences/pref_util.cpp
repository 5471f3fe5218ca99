/*
 * Puts static calls in front of one process-wide PrefStore. initPref() creates and loads it,
 * attaches the background writer, takes a hold if asked to and then runs setDefaultValues(). Later
 * calls go to that store and log its lastError() when a key is refused or a write fails. Without a
 * store, reads through getValue() and getPlainText() answer nothing and the setters answer false.
 */
#include "app/preferences/pref_util.h"

#include <QDir>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/preferences/pref_store.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "app/utils/package_util.h"

namespace {

// initPref(true) left the store held, until releaseWrites.
std::function<void(const QString&)>& writeFailureNotice() {
    // Kept apart from the store: the writer's callback looks it up at the time of a failure, so it
    // may be set before or after initPref().
    static std::function<void(const QString&)> notice;
    return notice;
}

// True from initPref(true) until releaseWrites() takes it back.
bool& heldByInit() {
    static bool held = false;
    return held;
}

// Null until initPref() and again after resetForTesting(), so callers test it first.
std::unique_ptr<PrefStore>& store() {
    static std::unique_ptr<PrefStore> s;
    return s;
}

}  // namespace

// A new preference has to be listed here before getValue() and setValue() accept it. Keys are
// compared exactly, case included, so the spelling here must match the callers'.
const std::vector<QString>& PrefUtil::allowList() {
    static const std::vector<QString> keys = {
        "appVersion",
        "supportPath",
        "themeMode",
        "language",
        "windowScale",
        "autoUpdate",
        "fileSavePath",
        "isLogin",
        "recorderIsRealSendToDevice",
        "playbackSpeed",
        "developerMode",
        "fontSizeMode",
        "developerByRecorderSkipDeviceChanged",
        "timeSort",
        "fileTypeFilter",
        "isDesc",
        "firstStartUpTIme",
        "userId",
        "session",
        "sign",
        "phone",
        "shouldShowUpdateNotice",
    };
    return keys;
}

const std::vector<QString>& PrefUtil::plainKeys() {
    static const std::vector<QString> keys = {"downloaded_version"};
    return keys;
}

std::optional<QString> PrefUtil::getPlainText(const QString& key) {
    if (!store()) return std::nullopt;
    auto value = store()->plainText(key);
    // A plain key that is merely unset also answers nullopt. Only an unlisted key is logged, since
    // only then has the store set lastError(); otherwise an older, unrelated message would be
    // logged.
    if (!value && std::find(plainKeys().begin(), plainKeys().end(), key) == plainKeys().end())
        LogUtil::error(kTag, store()->lastError());
    return value;
}

bool PrefUtil::setPlainText(const QString& key, const QString& value) {
    if (!store()) return false;
    if (store()->setPlainText(key, value)) return true;
    LogUtil::error(kTag, store()->lastError());
    return false;
}

bool PrefUtil::removePlain(const QString& key) {
    if (!store()) return false;
    if (store()->removePlain(key)) return true;
    LogUtil::error(kTag, store()->lastError());
    return false;
}

bool PrefUtil::releaseWrites() {
    if (!store()) return false;
    // The flag is cleared before the release, so a second call cannot take away a hold that
    // someone else has placed. It stays cleared when the write fails; the store still counts the
    // change as unsaved.
    if (!std::exchange(heldByInit(), false)) return true;
    if (store()->releaseWrites()) return true;
    LogUtil::error(kTag, store()->lastError());
    return false;
}

bool PrefUtil::flush() {
    // With no store there is nothing to wait for, which counts as success here, while
    // releaseWrites() answers false.
    if (!store()) return true;
    if (store()->flush()) return true;
    LogUtil::error(kTag, store()->lastError());
    return false;
}

QString PrefUtil::storeFilePath() { return QDir(FileUtil::supportDir()).filePath("shared_preferences.json"); }

void PrefUtil::setWriteFailureNotice(std::function<void(const QString& reason)> notice) {
    writeFailureNotice() = std::move(notice);
}

bool PrefUtil::initPref(bool keepWritesHeld) {
    if (store()) {
        LogUtil::error(kTag, QStringLiteral("initPref called twice; the store is kept"));
        return false;
    }
    FileUtil::tightenSupportFolder();
    store() = std::make_unique<PrefStore>(storeFilePath(), allowList(), plainKeys());
    // Must come before setDefaultValues(), which reads stored values to decide what to keep.
    store()->load();
    // A click that stores a setting must not wait for the disk's sync.
    store()->writeInBackground([](const QString& reason) {
        LogUtil::error(kTag, reason);
        if (writeFailureNotice()) writeFailureNotice()(reason);
    });
    if (keepWritesHeld) {
        // Taken before the defaults are set. setDefaultValues() holds and releases as well, so the
        // count goes 1, 2, 1 and its own release writes nothing; the defaults wait for
        // PrefUtil::releaseWrites().
        store()->holdWrites();
        heldByInit() = true;
    }
    setDefaultValues();
    return true;
}

// Needs a store: it is used below without a test, so this may run only after initPref().
void PrefUtil::setDefaultValues() {
    // One synced write for all of them, and none when nothing changed.
    store()->holdWrites();
    setValue<QString>("appVersion", PackageUtil::getPackageInfo().version);
    setValue<QString>("supportPath", FileUtil::supportDir());
    FileUtil::setSupportPath(getValue<QString>("supportPath").value_or(QString()));
    // Also repairs a bad figure: with 7 stored, themeMode() answers 1, and that is what is stored
    // here.
    setValue<int>("themeMode", themeMode());
    // The stored choice is kept and the default fills in only when there is none. The same pattern
    // serves the two developer switches below.
    setValue<QString>("language", getValue<QString>("language").value_or("system"));
    // Not a default but a reset: the filter goes back to "all" at each start, whatever was stored,
    // as shouldShowUpdateNotice goes back to true.
    setValue<QString>("fileTypeFilter", "all");
    setValue<bool>("developerMode", getValue<bool>("developerMode").value_or(false));
    setValue<bool>("developerByRecorderSkipDeviceChanged",
                   getValue<bool>("developerByRecorderSkipDeviceChanged").value_or(false));
    setValue<bool>("shouldShowUpdateNotice", true);
    if (!store()->releaseWrites()) LogUtil::error(kTag, store()->lastError());
    FileUtil::initCreateDir();
}

template <typename T>
std::optional<T> PrefUtil::getValue(const QString& key) {
    if (!store()) return std::nullopt;
    auto value = store()->template get<T>(key);
    // An unset key or a value of another type is an ordinary empty answer and is not logged;
    // lastError() belongs to this call only when the key was refused.
    if (!value && !store()->isAllowed(key)) LogUtil::error(kTag, store()->lastError());
    return value;
}

template <typename T>
bool PrefUtil::setValue(const QString& key, const T& value) {
    if (!store()) {
        LogUtil::error(kTag, "setValue before initPref: " + key);
        return false;
    }
    if (store()->template set<T>(key, value)) return true;
    LogUtil::error(kTag, store()->lastError());
    return false;
}

bool PrefUtil::removeValue(const QString& key) {
    if (!store()) return false;
    if (store()->remove(key)) return true;
    LogUtil::error(kTag, store()->lastError());
    return false;
}

// A read that can write: an unset mode is stored as 1. A value of another type, such as the text
// "2", reads as unset and is overwritten too.
int PrefUtil::themeMode() {
    const auto stored = getValue<int>("themeMode");
    if (!stored) {
        setValue<int>("themeMode", 1);
        return 1;
    }
    // Nothing stores another value; one that appears anyway means light.
    if (*stored < 0 || *stored > 2) return 1;
    return *stored;
}

bool PrefUtil::isRecorderSkipDeviceChanged() {
    return getValue<bool>("developerByRecorderSkipDeviceChanged").value_or(false);
}

bool PrefUtil::setRecorderSkipDeviceChanged(bool value) {
    return setValue<bool>("developerByRecorderSkipDeviceChanged", value);
}

void PrefUtil::resetForTesting() {
    store().reset();
    // The next store starts without holds, so a flag left over from the old one would be wrong.
    // The write-failure notice is not reset.
    heldByInit() = false;
}

// A type listed here must also be instantiated for PrefStore's get() and set(), or the program
// does not link.
template std::optional<int> PrefUtil::getValue<int>(const QString&);
template std::optional<bool> PrefUtil::getValue<bool>(const QString&);
template std::optional<double> PrefUtil::getValue<double>(const QString&);
template std::optional<QString> PrefUtil::getValue<QString>(const QString&);
template std::optional<QStringList> PrefUtil::getValue<QStringList>(const QString&);
template bool PrefUtil::setValue<int>(const QString&, const int&);
template bool PrefUtil::setValue<bool>(const QString&, const bool&);
template bool PrefUtil::setValue<double>(const QString&, const double&);
template bool PrefUtil::setValue<QString>(const QString&, const QString&);
template bool PrefUtil::setValue<QStringList>(const QString&, const QStringList&);
