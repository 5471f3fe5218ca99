// Reading files back whole.
#include <QFile>
#include <QFileInfo>

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

engine::Result<QByteArray> FileUtil::readBytes(const QString& path) {
    QString logLine;
    auto bytes = readBytesQuietly(path, logLine);
    if (!bytes) LogUtil::error(kTag, logLine);
    return bytes;
}

engine::Result<QByteArray> FileUtil::readBytesQuietly(const QString& path, QString& logLine) {
    if (!QFileInfo(path).isFile()) {
        logLine = "File does not exist: " + path;
        return engine::Result<QByteArray>::fail("no such file: " + path.toStdString());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine = "readFile error: " + file.errorString();
        return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        logLine = "readFile error: " + file.errorString();
        return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    }
    return engine::Result<QByteArray>::ok(std::move(bytes));
}

std::optional<QString> FileUtil::readFile(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(bytes.value());
}
