#include "app/models/quarn/project_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quarn {
namespace {

QString clean(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

bool strictlyInside(const QString& path, const QString& root) {
    return !root.isEmpty() && path.startsWith(root + QLatin1Char('/')) && path.size() > root.size() + 1;
}

Status fail(const QString& message) { return Status::fail(message.toStdString()); }

}  // namespace

ProjectFolders::ProjectFolders(QString projectRoot) : m_root(clean(projectRoot)) {}

bool ProjectFolders::isInsideRoot(const QString& folder) const {
    const QString lexical = clean(folder);
    if (!strictlyInside(lexical, m_root)) return false;
    // A folder that does not exist has nothing a link could redirect.
    const QFileInfo info(lexical);
    if (!info.exists() && !info.isSymLink()) return true;
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    const QString canonicalParent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return canonicalParent == canonicalRoot || strictlyInside(canonicalParent, canonicalRoot);
}

Status ProjectFolders::removeProjectFolder(const QString& folder) const {
    if (folder.trimmed().isEmpty() || !isInsideRoot(folder)) {
        return fail(QStringLiteral("refused to delete a folder outside the project root: ") + folder);
    }
    const QFileInfo info(clean(folder));
    if (info.isSymLink()) {
        // Remove the link only, never what it points to.
        return QFile::remove(info.absoluteFilePath()) ? Status::ok() : fail(QStringLiteral("cannot delete ") + folder);
    }
    if (!info.exists()) return Status::ok();
    if (!info.isDir()) return fail(QStringLiteral("not a folder: ") + folder);
    return QDir(info.absoluteFilePath()).removeRecursively() ? Status::ok()
                                                             : fail(QStringLiteral("cannot delete ") + folder);
}

engine::Result<QString> ProjectFolders::createSiblingFolder(const QString& folder, const QString& cleanedName) const {
    using R = engine::Result<QString>;
    const QFileInfo old(clean(folder.trimmed()));
    if (folder.trimmed().isEmpty() || !old.isDir()) return R::fail(("Dir不存在: " + folder).toStdString());
    if (!isPlainName(cleanedName)) {
        return R::fail(("invalid folder name: " + cleanedName).toStdString());
    }
    if (!isInsideRoot(old.absoluteFilePath()) || old.isSymLink()) {
        return R::fail(("refused a project folder outside the project root: " + folder).toStdString());
    }
    const QString target = old.absolutePath() + QLatin1Char('/') + cleanedName;
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
        return R::fail(("同名文件已存在: " + target).toStdString());
    }
    // mkdir fails when anything of that name exists, so a folder that
    // appears after the check above is never taken over.
    if (!QDir().mkdir(target)) return R::fail(("cannot create folder " + target).toStdString());
    return R::ok(target);
}

bool ProjectFolders::isPlainName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

Status ProjectFolders::copyDirectoryContents(const QString& source, const QString& target) {
    if (!QFileInfo(source).isDir()) return fail(QStringLiteral("sourceDir 不存在: sourceDir: ") + source);
    if (!QFileInfo(target).isDir()) return fail(QStringLiteral("targetDir 不存在: targetDir: ") + target);
    const QDir from(source);
    const auto entries = from.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString destination = target + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) continue;
        if (entry.isDir()) {
            if (!QDir().mkpath(destination)) return fail(QStringLiteral("cannot create folder ") + destination);
            Status inner = copyDirectoryContents(entry.absoluteFilePath(), destination);
            if (!inner) return inner;
        } else if (entry.isFile()) {
            if (QFileInfo(destination).isFile() && !QFile::remove(destination)) {
                return fail(QStringLiteral("cannot replace ") + destination);
            }
            if (!QFile::copy(entry.absoluteFilePath(), destination)) {
                return fail(QStringLiteral("cannot copy ") + entry.absoluteFilePath() + " to " + destination);
            }
        }
    }
    return Status::ok();
}

engine::Result<QString> ProjectFolders::renameLocalFile(const QString& filePath, const QString& newBaseName) {
    using R = engine::Result<QString>;
    if (!isPlainName(newBaseName)) return R::fail(("invalid file name: " + newBaseName).toStdString());
    const QFileInfo file(filePath);
    if (!file.isFile()) return R::fail(("文件不存在: " + filePath).toStdString());
    const QString name = file.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString newPath = file.absolutePath() + QLatin1Char('/') + newBaseName + extension;
    if (QFileInfo(newPath).exists() || QFileInfo(newPath).isSymLink()) {
        return R::fail(("同名文件已存在: " + newPath).toStdString());
    }
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(file.absoluteFilePath(), newPath)) {
        return R::fail(("cannot rename " + filePath + " to " + newPath).toStdString());
    }
    return R::ok(newPath);
}

QString ProjectFolders::sanitizeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;  // a character outside the BMP is one character
            out += QLatin1Char('_');
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                             u == '.' || u == '-' || (u >= 0x4E00 && u <= 0x9FA5);
        out += allowed ? c : QLatin1Char('_');
    }
    return out;
}

}  // namespace quarn
