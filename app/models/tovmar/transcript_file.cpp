#include "app/models/tovmar/transcript_file.h"

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

engine::Result<std::vector<tovmar::Segment>> TranscriptFile::readTranscript(const QString& path) {
    // The bytes go to the JSON reader as they are, so bad UTF-8 is an error
    // rather than a silently replaced character.
    const auto bytes = FileUtil::readBytes(path);
    if (!bytes) return engine::Result<std::vector<tovmar::Segment>>::fail(bytes.error());
    const QByteArray& data = bytes.value();
    auto segments = tovmar::decodeTranscript(std::string_view(data.constData(), std::size_t(data.size())));
    if (!segments) LogUtil::error(FileUtil::kTag, "readJsonFile error: " + QString::fromStdString(segments.error()));
    return segments;
}

std::vector<tovmar::Segment> TranscriptFile::readJsonFile(const QString& path) {
    auto segments = readTranscript(path);
    if (!segments) return {};
    return std::move(segments).value();
}
