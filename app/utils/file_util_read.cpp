// Reading files back whole, within the caller's ceiling.
#include <QFile>
#include <QFileInfo>

#include "app/utils/bounded_read.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

// A folder is refused here too, since isFile holds only for a regular file or a link to one.
engine::Result<QByteArray> FileUtil::readBytes(const QString& path, qint64 maxBytes) {
    if (!QFileInfo(path).isFile()) {
        LogUtil::error(kTag, "File does not exist: " + path);
        return engine::Result<QByteArray>::fail("no such file: " + path.toStdString());
    }
    auto bytes = bounded_read::readWhole(path, maxBytes);
    if (!bytes) LogUtil::error(kTag, "readFile error: " + path + ": " + QString::fromStdString(bytes.error()));
    return bytes;
}

// Bad UTF-8 is no failure: fromUtf8 puts replacement characters in its place, so a caller that
// must notice it needs readBytes. Failures are already logged there.
std::optional<QString> FileUtil::readFile(const QString& path, qint64 maxBytes) {
    auto bytes = readBytes(path, maxBytes);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(bytes.value());
}
