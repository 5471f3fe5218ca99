/*
 * Holds a JSON object in memory and mirrors it to one file. Setters and removers first check the
 * key against one of two lists, change m_values, then call persist(), which either notes the
 * change for later, while writes are held, or has write() put out the whole object. write() goes
 * straight to disk or, after writeInBackground(), hands the bytes to m_writer. m_unsaved and the
 * writer's failed state together tell whether the file lags behind memory. Refusals and failures
 * leave their text in m_lastError.
 */
#include "app/preferences/pref_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/utils/background_replace.h"
#include "app/utils/bounded_read.h"
#include "app/utils/checked_replace.h"

namespace {

// The file holds the session: the user's alone, also when it is new.
constexpr CheckedReplace::Options kFileOptions{CheckedReplace::Sync::data, CheckedReplace::Mode::owner};

}  // namespace

PrefStore::PrefStore(QString filePath, std::vector<QString> allowList, std::vector<QString> plainKeys)
    : m_filePath(std::move(filePath)), m_allowList(std::move(allowList)), m_plainKeys(std::move(plainKeys)) {}

// Defaulted here and not in the header, where BackgroundReplace is only declared: unique_ptr needs
// the complete type to delete it.
PrefStore::~PrefStore() = default;
PrefStore::PrefStore(PrefStore&&) noexcept = default;
PrefStore& PrefStore::operator=(PrefStore&&) noexcept = default;

void PrefStore::writeInBackground(std::function<void(const QString& reason)> failed) {
    // The first call decides: once a writer exists, a later call changes nothing and its callback
    // is dropped.
    if (!m_writer) m_writer = std::make_unique<BackgroundReplace>(m_filePath, kFileOptions, std::move(failed));
}

bool PrefStore::flush() {
    // Without a writer, write() has already finished with the disk before it returns.
    if (!m_writer) return true;
    const auto written = m_writer->flush();
    if (!written) m_lastError = QString::fromStdString(written.error());
    return bool(written);
}

// persist() clears m_unsaved as soon as the writer has the bytes, so a failure that comes
// afterwards shows only in m_writer->failed(). Both must be asked.
bool PrefStore::unsaved() const { return m_unsaved || (m_writer && m_writer->failed()); }

void PrefStore::load() {
    // Emptied first, so each early way out below leaves an empty object and not the values of an
    // earlier load.
    m_values = nlohmann::ordered_json::object();
    // A few dozen keys (the account's record, its tokens, the settings) make
    // some KB: a file of megabytes is no store of this program's.
    constexpr qint64 kMaxFileBytes = 4LL * 1024 * 1024;
    const auto read = bounded_read::readWhole(m_filePath, kMaxFileBytes);
    if (!read) return;
    const QByteArray& bytes = read.value();
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, which
    // the next line tests.
    auto json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_discarded() && json.is_object()) m_values = std::move(json);
}

bool PrefStore::isAllowed(const QString& key) const {
    return std::find(m_allowList.begin(), m_allowList.end(), key) != m_allowList.end();
}

// Answers true when the key is refused, so callers leave on true. m_lastError is mutable so that
// the const readers can leave a reason too.
bool PrefStore::refuse(const QString& key) const {
    if (isAllowed(key)) return false;
    m_lastError = "Invalid argument: the key \"" + key + "\" is not in the allow-list";
    return true;
}

bool PrefStore::refusePlain(const QString& key) const {
    if (std::find(m_plainKeys.begin(), m_plainKeys.end(), key) != m_plainKeys.end()) return false;
    m_lastError = "Invalid argument: the key \"" + key + "\" is not a plain key";
    return true;
}

std::optional<QString> PrefStore::plainText(const QString& key) const {
    if (refusePlain(key)) return std::nullopt;
    const auto it = m_values.find(key.toStdString());
    // An unset key and a value that is not text both answer nullopt and leave m_lastError as it
    // was; only a refused key sets it.
    if (it == m_values.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool PrefStore::setPlainText(const QString& key, const QString& value) {
    // Unlike set(), this persists even when the value equals the stored one.
    if (refusePlain(key)) return false;
    m_values[key.toStdString()] = value.toStdString();
    return persist();
}

bool PrefStore::removePlain(const QString& key) {
    if (refusePlain(key)) return false;
    m_values.erase(key.toStdString());
    return persist();
}

// Asks isAllowed() and not refuse(), so a question about an unknown key leaves m_lastError alone.
// A plain key outside the allow-list answers false here even when it is stored.
bool PrefStore::contains(const QString& key) const { return isAllowed(key) && m_values.contains(key.toStdString()); }

// Types are matched, not converted, except that a double accepts a stored integer: a stored 3
// reads as 3.0 through get<double>, while a stored 3.0 gives nothing through get<int>.
template <typename T>
std::optional<T> PrefStore::get(const QString& key) const {
    if (refuse(key)) return std::nullopt;
    auto it = m_values.find(key.toStdString());
    if (it == m_values.end()) return std::nullopt;
    const auto& v = *it;
    if constexpr (std::is_same_v<T, int>) {
        // A figure past an int is no stored int: narrowing it would answer
        // another value.
        if (v.is_number_unsigned()) {
            // The unsigned case must come first, because is_number_integer() holds for unsigned
            // numbers too. Read as a signed 64-bit figure, 18446744073709551615 would turn into -1
            // and pass the range test below.
            if (v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())) return v.get<int>();
        } else if (v.is_number_integer()) {
            const std::int64_t wide = v.get<std::int64_t>();
            if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max()) return int(wide);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) return v.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (v.is_number()) return v.get<double>();
    } else if constexpr (std::is_same_v<T, QString>) {
        if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    } else if constexpr (std::is_same_v<T, QStringList>) {
        if (!v.is_array()) return std::nullopt;
        QStringList list;
        for (const auto& item : v) {
            // One item that is not text voids the whole list, so a caller never gets a shortened
            // one. An empty array is a valid, empty list.
            if (!item.is_string()) return std::nullopt;
            list << QString::fromStdString(item.get<std::string>());
        }
        return list;
    } else {
        // The condition depends on T, so it fails only when get() is instantiated for a type
        // without a branch.
        static_assert(sizeof(T) == 0, "Unsupported type");
    }
    return std::nullopt;
}

namespace {

// Of the same kind too: 1.0 stored is no int 1 (get<int> would not find it);
// a read-back 1 (unsigned to the parser) is the int 1.
bool sameValue(const nlohmann::ordered_json& stored, const nlohmann::ordered_json& value) {
    if (stored.is_number_integer() && value.is_number_integer()) return stored == value;
    // The library's == compares numbers across kinds, so 1 equals 1.0; the type test makes
    // set<int>(1) over a stored 1.0 a real change.
    return stored.type() == value.type() && stored == value;
}

}  // namespace

template <typename T>
bool PrefStore::set(const QString& key, const T& value) {
    if (refuse(key)) return false;
    nlohmann::ordered_json json;
    if constexpr (std::is_same_v<T, QString>) {
        json = value.toStdString();
    } else if constexpr (std::is_same_v<T, QStringList>) {
        json = nlohmann::ordered_json::array();
        for (const QString& item : value) json.push_back(item.toStdString());
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        json = value;
    } else {
        static_assert(sizeof(T) == 0, "Unsupported type");
    }
    const std::string name = key.toStdString();
    const auto it = m_values.find(name);
    // An equal value is skipped only while the file is up to date. After a failed write, setting
    // the same value again goes on to persist() and so retries.
    if (!unsaved() && it != m_values.end() && sameValue(*it, json)) return true;
    m_values[name] = std::move(json);
    return persist();
}

bool PrefStore::remove(const QString& key) {
    if (refuse(key)) return false;
    m_values.erase(key.toStdString());
    return persist();
}

void PrefStore::holdWrites() { ++m_holds; }

bool PrefStore::releaseWrites() {
    // A release without a hold is ignored. With two nested holds, the first release takes the
    // count from 2 to 1 and writes nothing; the second reaches 0 and writes if something is
    // unsaved.
    if (m_holds > 0) --m_holds;
    if (m_holds > 0 || !unsaved()) return true;
    return persist();
}

bool PrefStore::persist() {
    if (m_holds > 0) {
        // The mark is what tells the last releaseWrites() that there is work to do.
        m_unsaved = true;
        return true;
    }
    if (!write()) {
        m_unsaved = true;
        return false;
    }
    m_unsaved = false;
    return true;
}

bool PrefStore::write() {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // The whole object is written, including keys found in the file that neither list names; that
    // is how they survive. ordered_json keeps the keys in insertion order.
    QByteArray bytes = QByteArray::fromStdString(m_values.dump(2));
    if (m_writer) {
        // True here means handed over, not written: the outcome shows later through failed() or
        // flush().
        m_writer->submit(std::move(bytes));
        return true;
    }
    const auto written = CheckedReplace::write(m_filePath, bytes, kFileOptions);
    if (!written) {
        // The in-memory copy keeps the value; the next write tries again.
        m_lastError = QString::fromStdString(written.error());
        return false;
    }
    return true;
}

// The template bodies live in this file, so other files can link only to the types listed here. A
// new type needs a branch in get() and set() and its two lines below.
template std::optional<int> PrefStore::get<int>(const QString&) const;
template std::optional<bool> PrefStore::get<bool>(const QString&) const;
template std::optional<double> PrefStore::get<double>(const QString&) const;
template std::optional<QString> PrefStore::get<QString>(const QString&) const;
template std::optional<QStringList> PrefStore::get<QStringList>(const QString&) const;
template bool PrefStore::set<int>(const QString&, const int&);
template bool PrefStore::set<bool>(const QString&, const bool&);
template bool PrefStore::set<double>(const QString&, const double&);
template bool PrefStore::set<QString>(const QString&, const QString&);
template bool PrefStore::set<QStringList>(const QString&, const QStringList&);
