#pragma once
// A key-value store limited to an allow-list of keys, kept in memory and
// persisted as one JSON object in a file. Every change is written at once,
// atomically and checked to the disk (CheckedReplace), so a crash or a full
// disk never leaves a half-written or emptied file; a read always sees the
// last change. A value set to what it already holds is no change and writes
// nothing. Keys the store finds in its file but does not allow are kept in
// the file untouched.
// UI thread only. Blocking: set() and remove() write a small file (not while
// writes are held, see holdWrites()), unless writeInBackground() was asked
// for. Failures are values: an unknown key or a failed write answers false
// (or nullopt), with the reason in lastError().

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BackgroundReplace;

class PrefStore {
public:
    // plainKeys: text keys outside the allow-list, served only by the
    // plain* calls (the same file and in-memory copy, so no write of one
    // interface loses a value of the other).
    PrefStore(QString filePath, std::vector<QString> allowList, std::vector<QString> plainKeys = {});
    ~PrefStore();
    PrefStore(PrefStore&&) noexcept;
    PrefStore& operator=(PrefStore&&) noexcept;

    // Reads the file; a missing or unreadable file gives an empty store.
    void load();

    bool isAllowed(const QString& key) const;
    bool contains(const QString& key) const;

    template <typename T>
    std::optional<T> get(const QString& key) const;
    template <typename T>
    bool set(const QString& key, const T& value);
    bool remove(const QString& key);

    std::optional<QString> plainText(const QString& key) const;
    bool setPlainText(const QString& key, const QString& value);
    bool removePlain(const QString& key);

    // Between holdWrites() and releaseWrites() changes stay in memory (set()
    // answers true) and releaseWrites() writes them in one go: a run of
    // changes costs one synced write, not one each. releaseWrites() answers
    // false, with lastError(), when that write fails. Holds nest.
    void holdWrites();
    bool releaseWrites();

    // From now on the file is written by a thread of its own (BackgroundReplace):
    // set() and remove() answer once the change is in memory and never wait
    // for the disk. A failed write is tried again with the next change or by
    // flush(), and its reason goes to `failed` through this thread's loop.
    // The store's destructor writes what is still waiting.
    void writeInBackground(std::function<void(const QString& reason)> failed);
    // Waits until every change is in the file. False, with lastError(), when
    // its write failed. Nothing to wait for without writeInBackground().
    bool flush();

    QString filePath() const { return m_filePath; }
    QString lastError() const { return m_lastError; }

private:
    bool refuse(const QString& key) const;
    bool refusePlain(const QString& key) const;
    bool persist();
    bool write();
    bool unsaved() const;

    QString m_filePath;
    std::vector<QString> m_allowList;
    std::vector<QString> m_plainKeys;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    mutable QString m_lastError;
    int m_holds = 0;
    // The in-memory copy holds changes the file does not (held, or a write failed).
    bool m_unsaved = false;
    std::unique_ptr<BackgroundReplace> m_writer;
};
