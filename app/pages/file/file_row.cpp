#include "app/pages/file/file_row.h"

#include <algorithm>
#include <limits>

#include "app/models/quarn/schema.h"

namespace {

std::int64_t msOf(const QDateTime& time) { return time.isValid() ? time.toMSecsSinceEpoch() : FileRow::kNoTime; }

std::int16_t small(std::int64_t value) {
    return std::int16_t(std::clamp<std::int64_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                 std::numeric_limits<std::int16_t>::max()));
}

// A copy without spare room: text read from the database is sized for its
// UTF-8 bytes, up to three times what the characters need.
QString tight(const QString& text) {
    if (text.capacity() <= text.size()) return text;
    return QString(text.constData(), text.size());
}

}  // namespace

FileRow::FileRow(const quarn::ProjectInfo& project)
    : id(project.id),
      fileName(tight(project.fileName)),
      summary(tight(project.summary)),
      size(project.size),
      duration(project.duration),
      transferSpeedBps(project.transferSpeedBps),
      createMs(msOf(project.createTime)),
      updateMs(msOf(project.updateTime)),
      lastOpenMs(msOf(project.lastOpenTime)),
      transferProgress(small(project.transferProgress)),
      transferPercent(small(project.transferPercent)),
      scene(project.scene == QLatin1String("transcribe")    ? Scene::transcribe
            : project.scene == QLatin1String("translation") ? Scene::translation
                                                            : Scene::other),
      complete(project.complete) {}

bool FileRow::isScene(const QString& name) const {
    if (scene == Scene::transcribe) return name == QLatin1String("transcribe");
    if (scene == Scene::translation) return name == QLatin1String("translation");
    return false;
}

QDateTime FileRow::timeOf(std::int64_t ms) {
    // The database's own conversion: the same zone as the records it reads.
    return ms == kNoTime ? QDateTime() : quarn::fromStoredTime(ms * 1000);
}
