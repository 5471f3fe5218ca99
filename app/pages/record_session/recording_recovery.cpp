/*
 * Finishes recordings that were left incomplete, or removes those without audio. run() takes the
 * incomplete projects one after another, skips any that is being recorded now, and hands the rest
 * to recoverProject. That repairs the audio files first, takes the duration from them, adds the
 * missing file records and transcripts, and sets the complete flag last. A failure on the way ends
 * before the journal is removed, so a later run can repeat the work. The ids given to
 * markRecording live in one process-wide set.
 */
#include "app/pages/record_session/recording_recovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <set>

#include "app/models/project_file/project_file_util.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/record_session/live_session.h"
#include "app/pages/record_session/transcript_journal.h"
#include "app/utils/log_util.h"

namespace live {

namespace {

using engine::Result;

// The size of what wavHeader builds: 12 bytes up to "WAVE", 24 for the format block and 8 for the
// data tag and its size.
constexpr qint64 kWavHeaderBytes = 44;
// 16,000 samples a second of 2 bytes each, on one channel.
constexpr qint64 kWavBytesPerSecond = 32000;
constexpr qint64 kOpusPacketMs = 40;
constexpr int kMaxOpusPacketBytes = 1276;

// Built on first use and returned by reference, so markRecording and isRecording work on the same
// ids. The set has no lock: both belong on one thread.
std::set<std::int64_t>& recordingNow() {
    static std::set<std::int64_t> ids;
    return ids;
}

// Lowest byte first, whatever the machine's own order: 32000 (0x7D00) becomes 00 7D 00 00.
void putU32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
void putU16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// The host's header for 16 kHz mono 16-bit PCM.
QByteArray wavHeader(quint32 dataBytes) {
    QByteArray h;
    h += "RIFF";
    // The RIFF size leaves out the 8 bytes of its own tag and size: 44 - 8 = 36, plus the data.
    putU32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    putU32(h, 16);
    putU16(h, 1);
    putU16(h, 1);
    putU32(h, 16000);
    putU32(h, quint32(kWavBytesPerSecond));
    putU16(h, 2);
    putU16(h, 16);
    h += "data";
    putU32(h, dataBytes);
    return h;
}

// The host's rule: whole seconds of the data, in milliseconds.
std::int64_t wavDurationMs(std::int64_t dataBytes) { return dataBytes / kWavBytesPerSecond * 1000; }

bool hasFileOf(const std::vector<quarn::FileInfo>& files, const QString& fileName) {
    for (const auto& file : files)
        if (file.fileName == fileName) return true;
    return false;
}

QStringList defaultJsonTypes(const quarn::ProjectInfo& project) {
    if (project.scene == QStringLiteral("translation"))
        return {QStringLiteral("ast_original"), QStringLiteral("ast_translation")};
    return {QStringLiteral("ast_original")};
}

// The last check before a project is deleted. A bare 44-byte WAV header does not count, but one
// byte of Opus does, so an Opus file in which trimOpusFile found no record still keeps the
// project.
bool holdsAudio(const QString& folder) {
    const QFileInfoList found = QDir(folder).entryInfoList({"*.wav", "*.opus"}, QDir::Files);
    for (const QFileInfo& file : found)
        if (file.size() > (file.suffix() == "wav" ? kWavHeaderBytes : 0)) return true;
    return false;
}

enum class Done { recovered, removed, failed };

// Takes its own copy, which stays valid across the co_awaits and collects the new fields until
// updateProjectKeepingTransfer is called with them.
QCoro::Task<Done> recoverProject(quarn::ProjectInfo project) {
    const char* tag = RecordingRecovery::kTag;
    // A project without a folder of its own has no audio; no path is made up for it.
    const bool hasFolder = QFileInfo(project.path).isAbsolute() && QFileInfo(project.path).isDir();
    const auto none = Result<std::int64_t>::ok(0);
    const auto wavBytes =
        hasFolder ? repairWavFile(ProjectFileUtil::getAudioAbsolutePath(project, QStringLiteral("mono_wav"))) : none;
    const auto opusRecords =
        hasFolder ? trimOpusFile(ProjectFileUtil::getAudioAbsolutePath(project, QStringLiteral("mono_opus"))) : none;
    // An error is not the same as no audio: a file that cannot be opened must not lead to the
    // deletion below.
    if (!wavBytes || !opusRecords) {
        LogUtil::error(tag, QStringLiteral("project %1 left as it is: %2")
                                .arg(project.id)
                                .arg(QString::fromStdString(!wavBytes ? wavBytes.error() : opusRecords.error())));
        co_return Done::failed;
    }
    if (wavBytes.value() == 0 && opusRecords.value() == 0) {
        // Audio under other names (a rename while it was incomplete) is
        // still audio: such a project is left for the user, not removed.
        if (hasFolder && holdsAudio(project.path)) {
            LogUtil::warning(tag, QStringLiteral("project %1 holds audio under other names; left").arg(project.id));
            co_return Done::failed;
        }
        const auto deleted = co_await QuarnUtil::deleteProject(project.id);
        if (!deleted) {
            LogUtil::error(tag, "deleteProject failed: " + QString::fromStdString(deleted.error()));
            co_return Done::failed;
        }
        LogUtil::info(tag, QStringLiteral("project %1 had no audio and is removed").arg(project.id));
        co_return Done::removed;
    }

    // Without a WAV the Opus packets (40 ms each) give the length.
    const std::int64_t durationMs =
        wavBytes.value() > 0 ? wavDurationMs(wavBytes.value()) : opusRecords.value() * kOpusPacketMs / 1000 * 1000;
    // Both ways drop the part second: 100,000 WAV bytes give 3000 ms, and 130 Opus packets (5200
    // ms) give 5000. Less than one second of audio gives 0.
    project.duration = durationMs;
    project.transProgress = 0;
    bool ok = true;
    // Notes a failure and lets the remaining steps run, so one pass adds as much as it can; ok
    // then keeps the project from being marked complete.
    auto check = [&](const auto& written, const char* what) {
        if (written) return;
        ok = false;
        LogUtil::error(tag, QStringLiteral("project %1: %2 failed: %3")
                                .arg(project.id)
                                .arg(QString::fromLatin1(what))
                                .arg(QString::fromStdString(written.error())));
    };

    // A save that stopped half way left some records: only the missing ones are added.
    const auto known = co_await QuarnUtil::findByProjectInfoId(project.id);
    if (!known) {
        check(known, "reading the file records");
        co_return Done::failed;
    }
    const std::vector<quarn::FileInfo> files = known.value();
    const auto audioName = [&](const char* type) {
        return ProjectFileUtil::getFileNameByProjectInfo(project, QStringLiteral("audio"), QString::fromLatin1(type));
    };
    // The file name is the key, so a repeated run adds no second record for the same file.
    if (!hasFileOf(files, audioName("mono_wav")))
        check(co_await ProjectFileUtil::initWavAudioFile(project, durationMs), "the WAV record");
    if (!hasFileOf(files, audioName("mono_opus")))
        check(co_await ProjectFileUtil::initOpusAudioFile(project, durationMs), "the Opus record");

    // hasFolder holds from here on, since without it both counts are 0 and the function has
    // returned.
    const QString journalPath = TranscriptJournal::pathIn(project.path);
    TranscriptJournal::Contents contents;
    if (QFileInfo::exists(journalPath)) {
        auto read = TranscriptJournal::read(journalPath);
        if (read)
            contents = std::move(read).value();
        else
            LogUtil::warning(tag,
                             "journal unreadable, transcripts start empty: " + QString::fromStdString(read.error()));
    }
    // Reached with no journal or an unreadable one too: the transcript files are still created,
    // from empty segments.
    if (contents.jsonTypes.isEmpty()) contents.jsonTypes = defaultJsonTypes(project);
    for (const QString& jsonType : contents.jsonTypes) {
        const QString name =
            ProjectFileUtil::getFileNameByProjectInfo(project, QStringLiteral("json"), std::nullopt, jsonType);
        if (hasFileOf(files, name)) continue;
        check(co_await ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, jsonType, contents.segments[jsonType]),
              "the transcript file");
    }
    if (!ok) co_return Done::failed;

    project.summary = contents.enableTrans ? transcriptSummary(contents.segments[QStringLiteral("ast_original")])
                                           : QStringLiteral("暂无转写");
    project.complete = true;
    const bool updated = co_await updateProjectKeepingTransfer(project);
    if (!updated) {
        LogUtil::error(tag, QStringLiteral("project %1: updateProject failed").arg(project.id));
        co_return Done::failed;
    }
    // Only after the save has succeeded: until then the journal is the source for another try.
    QFile::remove(journalPath);
    LogUtil::info(tag, QStringLiteral("project %1 recovered: %2 ms").arg(project.id).arg(durationMs));
    co_return Done::recovered;
}

}  // namespace

Result<std::int64_t> repairWavFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return Result<std::int64_t>::ok(0);
    if (!file.open(QIODevice::ReadWrite)) return Result<std::int64_t>::fail(file.errorString().toStdString());
    const qint64 size = file.size();
    // Too short for a header means no samples; the file is left as it is.
    if (size < kWavHeaderBytes) return Result<std::int64_t>::ok(0);
    // RIFF sizes are 32-bit; the host never writes past them.
    const qint64 limit = std::numeric_limits<quint32>::max() - 36;
    qint64 data = std::min(size - kWavHeaderBytes, limit);
    // A sample is 2 bytes: 6401 data bytes count as 6400, and the odd one is cut off below.
    data -= data % 2;
    const QByteArray wanted = wavHeader(quint32(data));
    // The size on disk decides, not what the old header says. Reading moves the position, hence
    // the seek before the write; a header that already fits is not written again.
    const QByteArray present = file.read(kWavHeaderBytes);
    if (present != wanted) {
        if (!file.seek(0) || file.write(wanted) != wanted.size() || !file.flush())
            return Result<std::int64_t>::fail(file.errorString().toStdString());
    }
    // Only a trailing half frame goes; nothing past the 32-bit limit is cut.
    if (size - kWavHeaderBytes - data == 1 && !file.resize(kWavHeaderBytes + data))
        return Result<std::int64_t>::fail(file.errorString().toStdString());
    return Result<std::int64_t>::ok(data);
}

// Each record is a two-byte length, high byte first, then that many bytes: 01 2C announces 300.
// Whole records are counted, and one that breaks off at the end of the file is removed.
Result<std::int64_t> trimOpusFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return Result<std::int64_t>::ok(0);
    if (!file.open(QIODevice::ReadWrite)) return Result<std::int64_t>::fail(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 at = 0;
    std::int64_t records = 0;
    while (size - at >= 2) {
        const int length = (p[at] << 8) | p[at + 1];
        if (length == 0 || length > kMaxOpusPacketBytes) {
            // Not a record: leave the rest alone rather than cut what may be audio.
            return Result<std::int64_t>::ok(records);
        }
        // The last record's bytes stop short: at still points to its length, so the resize drops
        // both.
        if (at + 2 + length > size) break;
        at += 2 + length;
        ++records;
    }
    if (at < size && !file.resize(at)) return Result<std::int64_t>::fail(file.errorString().toStdString());
    return Result<std::int64_t>::ok(records);
}

QCoro::Task<RecordingRecovery::Outcome> RecordingRecovery::run() {
    Outcome outcome;
    if (!QuarnUtil::isOpen()) co_return outcome;
    const auto found = co_await QuarnUtil::findIncompleteProjects();
    if (!found) {
        LogUtil::error(kTag, "findIncompleteProjects failed: " + QString::fromStdString(found.error()));
        co_return outcome;
    }
    for (const quarn::ProjectInfo& project : found.value()) {
        // Asked anew for each project, because a recording may start while an earlier project is
        // awaited.
        if (isRecording(project.id)) continue;
        const Done done = co_await recoverProject(project);
        if (done == Done::recovered) ++outcome.recovered;
        if (done == Done::removed) ++outcome.removed;
        if (done == Done::failed) ++outcome.failed;
    }
    co_return outcome;
}

void RecordingRecovery::markRecording(std::int64_t projectId, bool recording) {
    if (recording)
        recordingNow().insert(projectId);
    else
        recordingNow().erase(projectId);
}

bool RecordingRecovery::isRecording(std::int64_t projectId) { return recordingNow().count(projectId) > 0; }

}  // namespace live
