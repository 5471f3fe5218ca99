#pragma once
// The folder work of deleting and renaming a project, confined to the
// project root (<support>/file): a path outside it is refused, a rename
// target is always a new direct sibling of the project folder, and nothing
// existing is overwritten. The general file work (names, copies, file
// renames) is FileUtil's. Blocking file-system calls on the calling thread;
// failures are values carrying a readable message.

#include <QString>

#include "app/models/quarn/db/status.h"
#include "engine/result.h"

namespace quarn {

class ProjectFolders {
public:
    explicit ProjectFolders(QString projectRoot);

    const QString& root() const { return m_root; }

    // True when folder lies strictly inside the root, also after symbolic
    // links are resolved.
    bool isInsideRoot(const QString& folder) const;

    // Deletes a project folder with everything in it; a folder that does not
    // exist counts as deleted. A path outside the root is refused untouched.
    Status removeProjectFolder(const QString& folder) const;

    // The path of folder's sibling named cleanedName; nothing is created.
    // Fails with "Dir不存在" when folder is not an existing folder, and when
    // the name is not one plain path component ("", ".", ".."), the folder is
    // outside the root (or a link) or something of that name exists.
    engine::Result<QString> siblingFolder(const QString& folder, const QString& cleanedName) const;

    // Creates that sibling and gives its path; fails as siblingFolder does,
    // also when the sibling appears at the last moment (creation itself is
    // exclusive).
    engine::Result<QString> createSiblingFolder(const QString& folder, const QString& cleanedName) const;

    // Renames a folder (or file) without ever replacing what is at `to`:
    // 0, or the errno of the refusal (EEXIST when `to` is taken, EXDEV when
    // the two lie on different file systems).
    static int renameNoReplace(const QString& from, const QString& to);

private:
    QString m_root;
};

}  // namespace quarn
