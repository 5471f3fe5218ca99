// Reading project files back: whole text files and transcript files.
#include <QFile>
#include <QFileInfo>

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

std::optional<QByteArray> readBytes(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        LogUtil::error(FileUtil::kTag, "File does not exist: " + path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogUtil::error(FileUtil::kTag, "readFile error: " + file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        LogUtil::error(FileUtil::kTag, "readFile error: " + file.errorString());
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<QString> FileUtil::readFile(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::vector<tovmar::Segment> FileUtil::readJsonFile(const QString& path) {
    // The bytes go to the JSON reader as they are, so bad UTF-8 is an error
    // rather than a silently replaced character.
    const auto bytes = readBytes(path);
    if (!bytes) return {};
    auto segments = tovmar::decodeTranscript(std::string_view(bytes->constData(), std::size_t(bytes->size())));
    if (!segments) {
        LogUtil::error(kTag, "readJsonFile error: " + QString::fromStdString(segments.error()));
        return {};
    }
    return std::move(segments).value();
}
