// Reading files back whole.
#include <QFile>
#include <QFileInfo>

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

engine::Result<QByteArray> FileUtil::readBytes(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        LogUtil::error(kTag, "File does not exist: " + path);
        return engine::Result<QByteArray>::fail("no such file: " + path.toStdString());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogUtil::error(kTag, "readFile error: " + file.errorString());
        return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        LogUtil::error(kTag, "readFile error: " + file.errorString());
        return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    }
    return engine::Result<QByteArray>::ok(std::move(bytes));
}

std::optional<QString> FileUtil::readFile(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(bytes.value());
}
