#include "app/utils/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/framework/clock.h"
#include "app/utils/log_util.h"

QString FileUtil::supportDir() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

namespace {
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
        createDir(base.isEmpty() ? QString::fromLatin1(name) : QDir(base).filePath(name));
    }
}

QString FileUtil::getFlagFilePath() { return QDir(supportDir()).filePath("database/flag.json"); }

nlohmann::ordered_json FileUtil::readFlagJson() {
    QFile file(getFlagFilePath());
    if (!file.exists()) return nlohmann::ordered_json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        LogUtil::error(kTag, "readFlagJson error: " + file.errorString());
        return nlohmann::ordered_json::object();
    }
    const QByteArray bytes = file.readAll();
    auto json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        LogUtil::error(kTag, QStringLiteral("readFlagJson error: not a JSON object"));
        return nlohmann::ordered_json::object();
    }
    return json;
}

bool FileUtil::writeFlagJson(int value) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    QFile existing(getFlagFilePath());
    if (existing.exists() && existing.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = existing.readAll();
        auto parsed =
            nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) json = std::move(parsed);
    }
    json["log_enable"] = value;
    return writeFile(getFlagFilePath(), QString::fromStdString(json.dump(2)));
}

QString FileUtil::getApplicationLogPath() { return QDir(supportDir()).filePath("logs"); }

QString FileUtil::getNativeLogPath() { return QDir(filePath()).filePath("logs"); }

QString FileUtil::getRealPath() { return QDir(filePath()).filePath("file"); }

QString FileUtil::getFolderNameByCurrentDate() { return fw::Clock::instance().now().date().toString("yyyy/MM/dd"); }

QString FileUtil::sanitizeFileName(const QString& name) {
    QString out;
    for (char32_t c : name.toUcs4()) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == '-' || (c >= 0x4E00 && c <= 0x9FA5);
        if (allowed) {
            out.append(QChar(static_cast<char16_t>(c)));
        } else {
            out.append('_');
        }
    }
    return out;
}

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
    if (!dir.exists()) return true;
    if (!dir.removeRecursively()) {
        LogUtil::error(kTag, "deleteDir error: cannot delete " + path);
        return false;
    }
    return true;
}

bool FileUtil::writeFile(const QString& path, const QString& text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        LogUtil::error(kTag, "Failed to create directory for file: " + path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LogUtil::error(kTag, "writeFile error: " + file.errorString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        LogUtil::error(kTag, "writeFile error: " + file.errorString());
        return false;
    }
    return true;
}

namespace {
// A new name must stay one name inside its folder.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains(QChar(0));
}
}  // namespace

engine::Result<QString> FileUtil::renameLocalFile(const QString& path, const QString& newName) {
    const QFileInfo info(path);
    if (!isPlainName(newName)) return engine::Result<QString>::fail(("invalid file name: " + newName).toStdString());
    if (!info.isFile()) return engine::Result<QString>::fail(("文件不存在: " + path).toStdString());
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    const QString target = info.dir().filePath(newName + suffix);
    if (QFileInfo::exists(target)) return engine::Result<QString>::fail(("同名文件已存在: " + target).toStdString());
    if (!QFile::rename(path, target)) return engine::Result<QString>::fail(("rename failed: " + target).toStdString());
    return engine::Result<QString>::ok(target);
}

engine::Result<bool> FileUtil::copyDirectoryContents(const QString& sourceDir, const QString& targetDir) {
    if (!QFileInfo(sourceDir).isDir())
        return engine::Result<bool>::fail(("sourceDir 不存在: sourceDir: " + sourceDir).toStdString());
    if (!QFileInfo(targetDir).isDir())
        return engine::Result<bool>::fail(("targetDir 不存在: targetDir: " + targetDir).toStdString());
    const QDir source(sourceDir);
    const QDir target(targetDir);
    const auto entries = source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString destination = target.filePath(entry.fileName());
        if (entry.isSymLink()) continue;  // never follow links out of the folder
        if (entry.isFile()) {
            QFile::remove(destination);
            if (!QFile::copy(entry.filePath(), destination))
                return engine::Result<bool>::fail(("copy failed: " + destination).toStdString());
        } else if (entry.isDir()) {
            if (!createDir(destination)) continue;
            auto inner = copyDirectoryContents(entry.filePath(), destination);
            if (!inner) return inner;
        }
    }
    return engine::Result<bool>::ok(true);
}

engine::Result<QString> FileUtil::replaceLastDirName(const QString& path, const QString& newName) {
    if (!QFileInfo(path).isDir()) return engine::Result<QString>::fail(("Dir不存在: " + path).toStdString());
    if (!isPlainName(newName)) return engine::Result<QString>::fail(("invalid folder name: " + newName).toStdString());
    QString trimmed = path;
    while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
    if (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
    const QString parent = QFileInfo(trimmed).path();
    return engine::Result<QString>::ok(QDir(parent).filePath(newName));
}

std::optional<qint64> FileUtil::getFileSize(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    return info.size();
}

qint64 FileUtil::getNowMillisecondsSinceEpochWithUtcOffset() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
}
