#pragma once
// The support folder and general file operations.
// <support> is QStandardPaths::AppDataLocation (so XDG_DATA_HOME moves it),
// with the sub-folders database, audio, logs and file; the flag file
// database/flag.json switches file logging.
// UI thread (sanitizeFileName, copyDirectoryContents, replaceFile and
// getNowMillisecondsSinceEpochWithUtcOffset: any thread). Blocking: small
// synchronous file operations. createDir, deleteDir and writeFile answer
// false and log under "fileUtil"; the
// rename/copy/sibling operations answer an engine::Result error text.
// readFile and readBytes log under "fileUtil" and answer none or the reason.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/utils/checked_replace.h"
#include "engine/result.h"

class FileUtil {
public:
    static constexpr const char* kTag = "fileUtil";

    // The platform's support folder, created (0700) when missing.
    static QString supportDir();
    // The support folder holds the session and the user's recordings: it is
    // the user's alone (0700), and so are the preferences, the database and
    // the logs in it (0600). Tightens what an earlier start left readable:
    // the folder, the files at its top, in database/ and in logs/ (links are
    // left alone). Called once at start, before the preferences load.
    static void tightenSupportFolder();
    // chmod 0600 / 0700; false (not logged) when it cannot be done.
    static bool makePrivateFile(const QString& path);
    static bool makePrivateFolder(const QString& path);
    // Creates database, audio, logs and file under "supportPath".
    static void initCreateDir();
    // The flag file: a JSON object whose one key of ours is kLogEnableKey,
    // the integer 1 (file logging on) or 0 (off); other keys are kept.
    static constexpr const char* kLogEnableKey = "log_enable";
    static QString getFlagFilePath();
    // The flag file's object; empty when missing, unreadable or not an object.
    static nlohmann::ordered_json readFlagJson();
    // The switch the file holds: 1 on, 0 off; none for a missing file or key
    // and for any other value (2, "1", a file that is not an object).
    static std::optional<bool> readLogSwitch();
    // Sets kLogEnableKey to `value`, keeping the other keys; false on failure.
    static bool writeFlagJson(int value);
    static QString getApplicationLogPath();
    static QString getNativeLogPath();
    // The "supportPath" preference, "" until the preferences store it (they
    // tell FileUtil through setSupportPath, the only writer).
    static QString filePath();
    static void setSupportPath(const QString& path);
    // "supportPath"/file: the root of the project folders.
    static QString getRealPath();

    static QString sanitizeFileName(const QString& name);
    static bool isValidFileName(const QString& name);
    // One plain path component: not empty, ".", "..", and without a
    // separator, so joining it to a folder stays in that folder.
    static bool isPlainName(const QString& name);
    static bool createDir(const QString& path);
    // Creates one folder whose parent exists, only when nothing (file,
    // folder, link) has its name; the creation itself is exclusive, so a
    // folder that appears meanwhile is never taken over.
    enum class NewDir { Created, Exists, Failed };
    static NewDir createNewDir(const QString& path);
    static bool deleteDir(const QString& path);
    // Replaces the file with the text as UTF-8 through CheckedReplace (its
    // folder made when missing): false, logged, leaves the old file as it was.
    static bool writeFile(const QString& path, const QString& text,
                          CheckedReplace::Sync sync = CheckedReplace::Sync::data);
    // writeFile's work, for any thread: logs nothing, and a failure's text
    // is the line writeFile logs.
    static engine::Result<bool> replaceFile(const QString& path, const QByteArray& bytes,
                                            CheckedReplace::Sync sync = CheckedReplace::Sync::data);
    // The renamed file's path, keeping the extension. A new name that is not
    // one plain name is refused, here and in replaceLastDirName, so the
    // result stays in the same folder; an existing file (or link) of the new
    // name is never replaced.
    static engine::Result<QString> renameLocalFile(const QString& path, const QString& newName);
    // The name renameLocalFile gives a file called fileName: newName with
    // fileName's extension (a leading dot, as in a hidden file, is none).
    static QString renamedFileName(const QString& fileName, const QString& newName);
    // Symbolic links in the source are skipped, never followed. A sub-folder
    // that cannot be created fails the copy (a rename must not lose it).
    // Logs nothing, so any thread may run it (a rename copies on a worker).
    static engine::Result<bool> copyDirectoryContents(const QString& sourceDir, const QString& targetDir);
    static engine::Result<QString> replaceLastDirName(const QString& path, const QString& newName);
    static std::optional<qint64> getFileSize(const QString& path);
    // The whole file as UTF-8 text; none (logged) when missing, unreadable
    // or larger than maxBytes (bounded_read.h: the caller's ceiling).
    static std::optional<QString> readFile(const QString& path, qint64 maxBytes);
    // The whole file's bytes, or why it cannot be read (logged); a file
    // larger than maxBytes is refused before it is held.
    static engine::Result<QByteArray> readBytes(const QString& path, qint64 maxBytes);
    // The errno whose system text a failure's message ends with, bare or in
    // brackets (SQLite's
    // "database or disk is full" counts as ENOSPC): what a notice can name.
    // None for a message that names no such reason.
    static std::optional<int> writeErrorOf(const std::string& message);
    // Local wall-clock milliseconds: UTC milliseconds plus the zone's offset.
    static qint64 getNowMillisecondsSinceEpochWithUtcOffset();
};
