/*
 * Guards and carries out folder deletes and renames below one root. Paths are made absolute and
 * cleaned, then tested as text and, where something exists, again with the parent's links
 * resolved; only then does a delete or a sibling's creation go on. The object holds just the
 * cleaned root, so each call judges the disk as it is at that moment.
 */
#include "app/models/quarn/project_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "app/utils/file_util.h"

namespace quarn {
namespace {

// An empty path would become the working directory, so the delete and sibling methods reject blank
// input themselves.
QString clean(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// The added slash keeps "/r/file2" from counting as inside "/r/file"; the size test also rules out
// "/r/file/" with nothing after it.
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
    // exists() follows links and is false for a dangling one, so isSymLink() sends that case on to
    // the parent check.
    if (!info.exists() && !info.isSymLink()) return true;
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    // Only the parent is resolved, so a link lying directly in the root counts as inside wherever
    // it points, and can itself be removed. With "/r/link" leading to "/etc", "/r/link/x" has the
    // parent "/etc" and is refused.
    const QString canonicalParent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return canonicalParent == canonicalRoot || strictlyInside(canonicalParent, canonicalRoot);
}

Status ProjectFolders::removeProjectFolder(const QString& folder) const {
    if (folder.trimmed().isEmpty() || !isInsideRoot(folder)) {
        return fail(QStringLiteral("refused to delete a folder outside the project root: ") + folder);
    }
    const QFileInfo info(clean(folder));
    // Must come before the exists() test, which would report a dangling link as already deleted
    // and leave it there.
    if (info.isSymLink()) {
        // Remove the link only, never what it points to.
        return QFile::remove(info.absoluteFilePath()) ? Status::ok() : fail(QStringLiteral("cannot delete ") + folder);
    }
    if (!info.exists()) return Status::ok();
    if (!info.isDir()) return fail(QStringLiteral("not a folder: ") + folder);
    return QDir(info.absoluteFilePath()).removeRecursively() ? Status::ok()
                                                             : fail(QStringLiteral("cannot delete ") + folder);
}

engine::Result<QString> ProjectFolders::siblingFolder(const QString& folder, const QString& cleanedName) const {
    using R = engine::Result<QString>;
    const QFileInfo old(clean(folder.trimmed()));
    if (folder.trimmed().isEmpty() || !old.isDir()) return R::fail(("Dir不存在: " + folder).toStdString());
    // isDir() and isInsideRoot() both accept a link in the root that points to a folder, so links
    // need their own test.
    if (!isInsideRoot(old.absoluteFilePath()) || old.isSymLink()) {
        return R::fail(("refused a project folder outside the project root: " + folder).toStdString());
    }
    auto target = FileUtil::replaceLastDirName(old.absoluteFilePath(), cleanedName);
    if (!target) return target;
    const QFileInfo taken(target.value());
    if (taken.exists() || taken.isSymLink()) return R::fail(("同名文件已存在: " + target.value()).toStdString());
    return target;
}

engine::Result<QString> ProjectFolders::createSiblingFolder(const QString& folder, const QString& cleanedName) const {
    using R = engine::Result<QString>;
    auto target = siblingFolder(folder, cleanedName);
    if (!target) return target;
    // The name may have been taken since siblingFolder looked, so Exists gives the same message as
    // that check.
    switch (FileUtil::createNewDir(target.value())) {
        case FileUtil::NewDir::Created:
            return target;
        case FileUtil::NewDir::Exists:
            return R::fail(("同名文件已存在: " + target.value()).toStdString());
        case FileUtil::NewDir::Failed:
            break;
    }
    return R::fail(("cannot create folder " + target.value()).toStdString());
}

// Checks no root: callers must confine both paths first.
int ProjectFolders::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
    // Other errors, such as EEXIST or EXDEV, are final. EINVAL can also mean a folder moved into
    // itself, which the plain rename below refuses again.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace flag: plain rename() would replace
    // an empty folder, so look first (the project root is ours alone).
    const QFileInfo taken(to);
    if (taken.exists() || taken.isSymLink()) return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

}  // namespace quarn
