// Reading project files back: whole text files and transcript files.
#include <QFile>
#include <QFileInfo>

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

// The whole file, or why it cannot be read (logged).
engine::Result<QByteArray> readBytes(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        LogUtil::error(FileUtil::kTag, "File does not exist: " + path);
        return engine::Result<QByteArray>::fail("no such file: " + path.toStdString());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogUtil::error(FileUtil::kTag, "readFile error: " + file.errorString());
        return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        LogUtil::error(FileUtil::kTag, "readFile error: " + file.errorString());
        return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    }
    return engine::Result<QByteArray>::ok(std::move(bytes));
}

}  // namespace

std::optional<QString> FileUtil::readFile(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(bytes.value());
}

engine::Result<std::vector<tovmar::Segment>> FileUtil::readTranscript(const QString& path) {
    // The bytes go to the JSON reader as they are, so bad UTF-8 is an error
    // rather than a silently replaced character.
    const auto bytes = readBytes(path);
    if (!bytes) return engine::Result<std::vector<tovmar::Segment>>::fail(bytes.error());
    const QByteArray& data = bytes.value();
    auto segments = tovmar::decodeTranscript(std::string_view(data.constData(), std::size_t(data.size())));
    if (!segments) LogUtil::error(kTag, "readJsonFile error: " + QString::fromStdString(segments.error()));
    return segments;
}

std::vector<tovmar::Segment> FileUtil::readJsonFile(const QString& path) {
    auto segments = readTranscript(path);
    if (!segments) return {};
    return std::move(segments).value();
}
