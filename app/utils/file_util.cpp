/*
 * Works out the program's folders, keeps a small JSON file with the log switch, and creates,
 * copies, renames and checks files and folders. Paths hang on two roots: supportDir, which the
 * platform gives, and filePath, which is empty until setSupportPath stores it, so that call must
 * come before initCreateDir and the getters built on it. Writes of whole files run from writeFile
 * through replaceFile to CheckedReplace. Some methods log a failure and answer a plain value,
 * while others hand the reason back in a Result and log nothing.
 */
#include "app/utils/file_util.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include "app/utils/bounded_read.h"
#include "app/utils/log_util.h"

QString FileUtil::supportDir() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The mode is set only when this call made the folder; one that already exists waits for
    // tightenSupportFolder. The path is returned even if the folder could not be made.
    if (!QFileInfo(dir).isDir() && QDir().mkpath(dir)) makePrivateFolder(dir);
    return dir;
}

bool FileUtil::makePrivateFile(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Without the execute bit the owner could not enter the folder.
bool FileUtil::makePrivateFolder(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Covers the files directly in these three folders, not deeper ones; a missing folder simply lists
// nothing. Links are left out because setting permissions through one would change its target.
void FileUtil::tightenSupportFolder() {
    const QString support = supportDir();
    makePrivateFolder(support);
    for (const QString& folder : {support, support + "/database", support + "/logs"}) {
        const auto files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QFileInfo& file : files) makePrivateFile(file.absoluteFilePath());
    }
}

namespace {
// The flag file holds one switch: a few bytes.
constexpr qint64 kMaxFlagFileBytes = 64 * 1024;

QString& supportPathState() {
    static QString path;
    return path;
}
}  // namespace

QString FileUtil::filePath() { return supportPathState(); }

void FileUtil::setSupportPath(const QString& path) { supportPathState() = path; }

void FileUtil::initCreateDir() {
    const QString base = filePath();
    for (const char* name : {"database", "audio", "logs", "file"}) {
        // With no base set, the bare names are created in the process's working folder.
        createDir(base.isEmpty() ? QString::fromLatin1(name) : QDir(base).filePath(name));
    }
}

// Built on supportDir rather than filePath, so the switch can be read before setSupportPath has
// run.
QString FileUtil::getFlagFilePath() { return QDir(supportDir()).filePath("database/flag.json"); }

namespace {

// The flag file's bytes as its object, or none when they are no JSON object.
std::optional<nlohmann::ordered_json> flagObject(const QByteArray& bytes) {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value instead of
    // a throw.
    auto json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

}  // namespace

nlohmann::ordered_json FileUtil::readFlagJson() {
    // No file just means that no switch was stored yet, so this case logs no error.
    if (!QFile::exists(getFlagFilePath())) return nlohmann::ordered_json::object();
    const auto read = bounded_read::readWhole(getFlagFilePath(), kMaxFlagFileBytes);
    if (!read) {
        LogUtil::error(kTag, "readFlagJson error: " + QString::fromStdString(read.error()));
        return nlohmann::ordered_json::object();
    }
    auto json = flagObject(read.value());
    if (!json) {
        LogUtil::error(kTag, QStringLiteral("readFlagJson error: not a JSON object"));
        return nlohmann::ordered_json::object();
    }
    return std::move(*json);
}

// Only the integers 1 and 0 count. A missing key, the text "1", a JSON true or the number 2 all
// give none, which leaves the choice to the caller.
std::optional<bool> FileUtil::readLogSwitch() {
    if (!QFile::exists(getFlagFilePath())) return std::nullopt;
    const auto flags = readFlagJson();
    const auto it = flags.find(kLogEnableKey);
    if (it == flags.end() || !it->is_number_integer()) return std::nullopt;
    if (it->get<long long>() == 1) return true;
    if (it->get<long long>() == 0) return false;
    return std::nullopt;
}

bool FileUtil::writeFlagJson(int value) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // The other keys of the file are carried over in their order. If it is missing, unreadable or
    // no JSON object, the new file holds this key alone.
    if (const auto read = bounded_read::readWhole(getFlagFilePath(), kMaxFlagFileBytes)) {
        if (auto kept = flagObject(read.value())) json = std::move(*kept);
    }
    json[kLogEnableKey] = value;
    // A lost switch costs one start with the old setting: no sync.
    return writeFile(getFlagFilePath(), QString::fromStdString(json.dump(2)), CheckedReplace::Sync::kernel);
}

QString FileUtil::getApplicationLogPath() { return QDir(supportDir()).filePath("logs"); }

QString FileUtil::getNativeLogPath() { return QDir(filePath()).filePath("logs"); }

QString FileUtil::getRealPath() { return QDir(filePath()).filePath("file"); }

// Goes by code points, so a character that takes two UTF-16 units becomes one underscore, not two.
// For example "a b/录.wav" gives "a_b_录.wav".
QString FileUtil::sanitizeFileName(const QString& name) {
    QString out;
    for (char32_t c : name.toUcs4()) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == '-' || (c >= 0x4E00 && c <= 0x9FA5);
        if (allowed) {
            // The cast loses nothing, as the allowed characters end at 0x9FA5.
            out.append(QChar(static_cast<char16_t>(c)));
        } else {
            out.append('_');
        }
    }
    return out;
}

// Refuses a dot anywhere, so "a" passes and "a.wav" does not. An empty name passes here, unlike in
// isPlainName.
bool FileUtil::isValidFileName(const QString& name) {
    return !name.contains('.') && !name.contains('*') && !name.contains('/') && !name.contains('\\');
}

bool FileUtil::createDir(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    if (!QDir().mkpath(path)) {
        LogUtil::error(kTag, "createDir error: cannot create " + path);
        return false;
    }
    return true;
}

bool FileUtil::deleteDir(const QString& path) {
    QDir dir(path);
    // A folder that is already gone counts as deleted, so the call can be repeated.
    if (!dir.exists()) return true;
    // Qt keeps going past an entry it cannot remove, so a false answer can leave the folder partly
    // emptied.
    if (!dir.removeRecursively()) {
        LogUtil::error(kTag, "deleteDir error: cannot delete " + path);
        return false;
    }
    return true;
}

engine::Result<bool> FileUtil::replaceFile(const QString& path, const QByteArray& bytes, CheckedReplace::Sync sync) {
    // CheckedReplace needs the folder to exist.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return engine::Result<bool>::fail("Failed to create directory for file: " + path.toStdString());
    const auto written = CheckedReplace::write(path, bytes, {sync, CheckedReplace::Mode::keep});
    // The text goes in front because writeErrorOf looks for the system's reason at the end of a
    // message.
    if (!written) return engine::Result<bool>::fail("writeFile error: " + written.error());
    return written;
}

bool FileUtil::writeFile(const QString& path, const QString& text, CheckedReplace::Sync sync) {
    const auto written = replaceFile(path, text.toUtf8(), sync);
    if (!written) LogUtil::error(kTag, QString::fromStdString(written.error()));
    return written.isOk();
}

// Accepts one path component only, so joining it to a folder stays in that folder. A NUL is
// refused because the system calls would end the path there.
bool FileUtil::isPlainName(const QString& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains(QChar(0));
}

namespace {
bool anythingAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();  // a dangling link holds the name too
}
}  // namespace

FileUtil::NewDir FileUtil::createNewDir(const QString& path) {
    if (anythingAt(path)) return NewDir::Exists;
    // mkdir (unlike mkpath) fails when anything of that name exists.
    if (QDir().mkdir(path)) return NewDir::Created;
    // Something else may have taken the name between the first check and mkdir; that is Exists,
    // not a failure to log.
    if (anythingAt(path)) return NewDir::Exists;
    LogUtil::error(kTag, "createDir error: cannot create " + path);
    return NewDir::Failed;
}

// Keeps the last extension: "talk.wav" with "memo" gives "memo.wav", and "a.tar.gz" gives
// "memo.gz". A dot in first place, as in ".hidden", does not start an extension.
QString FileUtil::renamedFileName(const QString& fileName, const QString& newName) {
    const qsizetype dot = fileName.lastIndexOf('.');
    return newName + (dot > 0 ? fileName.mid(dot) : QString());
}

engine::Result<QString> FileUtil::renameLocalFile(const QString& path, const QString& newName) {
    using R = engine::Result<QString>;
    // A name with a slash would move the file to another folder.
    if (!isPlainName(newName)) return R::fail(("invalid file name: " + newName).toStdString());
    const QFileInfo info(path);
    if (!info.isFile()) return R::fail(("文件不存在: " + path).toStdString());
    const QString target = info.absolutePath() + '/' + renamedFileName(info.fileName(), newName);
    // Gives this case its own message. Renaming a file to the name it already has ends here too.
    if (anythingAt(target)) return R::fail(("同名文件已存在: " + target).toStdString());
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(info.absoluteFilePath(), target)) {
        return R::fail(("cannot rename " + path + " to " + target).toStdString());
    }
    return R::ok(target);
}

// Stops at the first failure and leaves what was copied so far in the target. Files already there
// under the same name are replaced, so the copy can be run again.
engine::Result<bool> FileUtil::copyDirectoryContents(const QString& sourceDir, const QString& targetDir) {
    using R = engine::Result<bool>;
    if (!QFileInfo(sourceDir).isDir()) return R::fail(("sourceDir 不存在: sourceDir: " + sourceDir).toStdString());
    if (!QFileInfo(targetDir).isDir()) return R::fail(("targetDir 不存在: targetDir: " + targetDir).toStdString());
    const QDir source(sourceDir);
    // Without Hidden, dot files would be left behind without an error.
    const auto entries = source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString destination = targetDir + '/' + entry.fileName();
        // Must come before isDir and isFile, which answer for the link's target.
        if (entry.isSymLink()) continue;  // never follow links out of the folder
        if (entry.isDir()) {
            // No createDir: its log is UI-thread only, and the error is the answer.
            if (!QDir().mkpath(destination)) return R::fail(("cannot create folder " + destination).toStdString());
            auto inner = copyDirectoryContents(entry.absoluteFilePath(), destination);
            if (!inner) return inner;
        } else if (entry.isFile()) {
            // Checked to the device: the old folder goes once the copy is taken.
            auto copied = CheckedReplace::copy(entry.absoluteFilePath(), destination);
            if (!copied) return copied;
        }
    }
    return R::ok(true);
}

// Only works out the new path; nothing on the disk is renamed.
engine::Result<QString> FileUtil::replaceLastDirName(const QString& path, const QString& newName) {
    if (!QFileInfo(path).isDir()) return engine::Result<QString>::fail(("Dir不存在: " + path).toStdString());
    if (!isPlainName(newName)) return engine::Result<QString>::fail(("invalid folder name: " + newName).toStdString());
    QString trimmed = path;
    while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
    // With "/a/b/" and "c", the slash goes first, the parent is then "/a" and the answer "/a/c".
    // Left in place, it would make "/a/b" the parent and give "/a/b/c".
    if (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
    const QString parent = QFileInfo(trimmed).path();
    return engine::Result<QString>::ok(QDir(parent).filePath(newName));
}

// None for a missing file or a folder, so 0 means a file that is really empty.
std::optional<qint64> FileUtil::getFileSize(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    return info.size();
}

// The result reads as local wall time when shown as UTC, so it is not a true instant and must not
// be compared with plain epoch values. At UTC+8 it is 28,800,000 ms ahead.
qint64 FileUtil::getNowMillisecondsSinceEpochWithUtcOffset() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
}

std::optional<int> FileUtil::writeErrorOf(const std::string& message) {
    // The reasons a write of the program's meets; a message ends with one
    // (CheckedReplace, the copies) or holds SQLite's own words.
    static constexpr int kReasons[] = {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, EIO, ENAMETOOLONG};
    // SQLite's wording for a full disk differs from the system's, so it is searched for anywhere
    // in the message.
    if (message.find("database or disk is full") != std::string::npos) return ENOSPC;
    for (const int error : kReasons) {
        // Copied at once, since a later strerror call may reuse its buffer.
        const std::string text = std::strerror(error);
        for (const std::string& ending : {text, "(" + text + ")"}) {
            // The size check comes first because the unsigned subtraction would wrap for a message
            // shorter than the ending. A message ending in "(No space left on device)" matches the
            // bracketed form and gives ENOSPC.
            if (message.size() >= ending.size() &&
                message.compare(message.size() - ending.size(), ending.size(), ending) == 0)
                return error;
        }
    }
    return std::nullopt;
}
