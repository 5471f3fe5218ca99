#include "app/services/recording/recording_recovery.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <limits>
#include <set>

#include "app/models/project_file/project_file_util.h"
#include "app/models/quarn/quarn_util.h"
#include "app/services/recording/recording_store.h"
#include "app/services/recording/transcript_journal.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace live {

namespace {

using engine::Result;

constexpr qint64 kWavHeaderBytes = 44;
constexpr qint64 kWavBytesPerSecond = 32000;
constexpr qint64 kOpusPacketMs = 40;
constexpr int kMaxOpusPacketBytes = 1276;
// Less free space than this where a recovery failed: the disk is full.
constexpr qint64 kRoomForRecovery = 1024 * 1024;

std::set<std::int64_t>& recordingNow() {
    static std::set<std::int64_t> ids;
    return ids;
}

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

QStringList defaultJsonTypes(const quarn::ProjectInfo& project) {
    if (project.scene == QStringLiteral("translation"))
        return {QStringLiteral("ast_original"), QStringLiteral("ast_translation")};
    return {QStringLiteral("ast_original")};
}

bool holdsAudio(const QString& folder) {
    const QFileInfoList found = QDir(folder).entryInfoList({"*.wav", "*.opus"}, QDir::Files);
    for (const QFileInfo& file : found)
        if (file.size() > (file.suffix() == "wav" ? kWavHeaderBytes : 0)) return true;
    return false;
}

enum class Done { recovered, removed, failed, untouched };

// A project folder's transcript journal as recovery finds it. One that
// cannot be read is never removed: it may still be the only copy of the text.
struct FoundJournal {
    QString path;
    bool present = false;
    bool readable = false;
    TranscriptJournal::Contents contents;
    bool mayGo() const { return !present || readable; }
};

FoundJournal findJournal(const quarn::ProjectInfo& project) {
    FoundJournal found;
    found.path = TranscriptJournal::pathIn(project.path);
    found.present = QFileInfo::exists(found.path);
    if (!found.present) return found;
    auto read = TranscriptJournal::read(found.path);
    if (read) {
        found.readable = true;
        found.contents = std::move(read).value();
    } else {
        LogUtil::warning(RecordingRecovery::kTag, "journal unreadable, kept: " + QString::fromStdString(read.error()));
    }
    return found;
}

// The transcripts a recovery writes: the journal's pieces of every kind it
// names (empty lists without one); a recorded file is replaced only from a
// journal that reads.
RecordingStore::Content contentOf(const quarn::ProjectInfo& project, FoundJournal& journal) {
    RecordingStore::Content content;
    if (journal.contents.jsonTypes.isEmpty()) journal.contents.jsonTypes = defaultJsonTypes(project);
    for (const QString& jsonType : journal.contents.jsonTypes)
        content.transcripts.push_back({jsonType, journal.contents.segments[jsonType]});
    content.enableTrans = journal.contents.enableTrans;
    content.rewriteRecorded = journal.readable;
    return content;
}

// The recovery's words for a write that failed.
RecordingStore::FailureHook logFailure(std::int64_t projectId) {
    using Step = RecordingStore::Failure::Step;
    return [projectId](const RecordingStore::Failure& failure) {
        const char* tag = RecordingRecovery::kTag;
        if (failure.step == Step::project) {
            LogUtil::error(tag, QStringLiteral("project %1: updateProject failed").arg(projectId));
            return;
        }
        const char* what = failure.step == Step::wavRecord    ? "the WAV record"
                           : failure.step == Step::opusRecord ? "the Opus record"
                                                              : "the transcript file";
        LogUtil::error(tag, QStringLiteral("project %1: %2 failed: %3")
                                .arg(projectId)
                                .arg(QString::fromLatin1(what))
                                .arg(QString::fromStdString(failure.error)));
    };
}

QCoro::Task<Done> recoverProject(quarn::ProjectInfo project) {
    const char* tag = RecordingRecovery::kTag;
    // A project without a folder of its own has no audio; no path is made up for it.
    const bool hasFolder = QFileInfo(project.path).isAbsolute() && QFileInfo(project.path).isDir();
    const auto none = Result<std::int64_t>::ok(0);
    const auto wavBytes =
        hasFolder ? repairWavFile(ProjectFileUtil::getAudioAbsolutePath(project, QStringLiteral("mono_wav"))) : none;
    const auto opusRecords =
        hasFolder ? trimOpusFile(ProjectFileUtil::getAudioAbsolutePath(project, QStringLiteral("mono_opus"))) : none;
    if (!wavBytes || !opusRecords) {
        LogUtil::error(tag, QStringLiteral("project %1 left as it is: %2")
                                .arg(project.id)
                                .arg(QString::fromStdString(!wavBytes ? wavBytes.error() : opusRecords.error())));
        co_return Done::failed;
    }
    FoundJournal journal = hasFolder ? findJournal(project) : FoundJournal{};
    if (wavBytes.value() == 0 && opusRecords.value() == 0) {
        // Audio under other names (a rename while it was incomplete) is
        // still audio: such a project is left for the user, not removed.
        if (hasFolder && holdsAudio(project.path)) {
            LogUtil::warning(tag, QStringLiteral("project %1 holds audio under other names; left").arg(project.id));
            co_return Done::failed;
        }
        // The text spoken is kept even without audio: the project completes
        // with what the journal holds.
        if (journal.present) {
            LogUtil::warning(tag,
                             QStringLiteral("project %1 has no audio but a journal; its text is kept").arg(project.id));
        } else {
            const bool deleted = co_await RecordingStore::remove(tag, project.id);
            if (!deleted) co_return Done::failed;
            LogUtil::info(tag, QStringLiteral("project %1 had no audio and is removed").arg(project.id));
            co_return Done::removed;
        }
    }

    // Without a WAV the Opus packets (40 ms each) give the length.
    const std::int64_t durationMs =
        wavBytes.value() > 0 ? wavDurationMs(wavBytes.value()) : opusRecords.value() * kOpusPacketMs / 1000 * 1000;
    // A save that stopped half way left some records: only the missing ones are added.
    const auto known = co_await QuarnUtil::findByProjectInfoId(project.id);
    if (!known) {
        LogUtil::error(tag, QStringLiteral("project %1: reading the file records failed: %2")
                                .arg(project.id)
                                .arg(QString::fromStdString(known.error())));
        co_return Done::failed;
    }
    RecordingStore::Content content = contentOf(project, journal);
    content.durationMs = durationMs;
    // Named before the wait: g++ 12 corrupts the heap for owning temporaries
    // built inside a co_await expression.
    RecordingStore::FailureHook failed = logFailure(project.id);
    const bool stored = co_await RecordingStore::store(project, std::move(content), known.value(), std::move(failed));
    if (!stored) co_return Done::failed;
    if (journal.mayGo()) QFile::remove(journal.path);
    LogUtil::info(tag, QStringLiteral("project %1 recovered: %2 ms").arg(project.id).arg(durationMs));
    co_return Done::recovered;
}

// A complete project whose journal is still there: a transcript file that
// is empty or unreadable is written again from the journal, which goes only
// once every transcript file holds one.
QCoro::Task<Done> settleLeftJournal(quarn::ProjectInfo project) {
    const char* tag = RecordingRecovery::kTag;
    FoundJournal journal = findJournal(project);
    if (!journal.present) co_return Done::untouched;
    if (!journal.readable) co_return Done::untouched;  // logged; nothing to rebuild from
    const auto known = co_await QuarnUtil::findByProjectInfoId(project.id);
    if (!known) {
        LogUtil::error(tag, "reading the file records failed: " + QString::fromStdString(known.error()));
        co_return Done::failed;
    }
    RecordingStore::Content content = contentOf(project, journal);
    RecordingStore::FailureHook failed = logFailure(project.id);
    const auto restored =
        co_await RecordingStore::restoreTranscripts(project, std::move(content), known.value(), std::move(failed));
    if (!restored) co_return Done::failed;
    QFile::remove(journal.path);
    if (*restored == 0) co_return Done::untouched;
    LogUtil::info(tag, QStringLiteral("project %1: transcript rebuilt from its journal").arg(project.id));
    co_return Done::recovered;
}

// The folders under the project root that still hold a journal.
QStringList foldersWithJournal() {
    const QString root = FileUtil::getRealPath();
    if (FileUtil::filePath().isEmpty() || !QFileInfo(root).isDir()) return {};
    QStringList folders;
    QDirIterator it(root, {QString::fromLatin1(TranscriptJournal::kFileName)}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) folders << it.nextFileInfo().absolutePath();
    return folders;
}

// Whether the disk of the folder has no room left: what the user is told
// when a recovery fails there.
bool diskFullAt(const QString& folder) {
    const QStorageInfo storage(QFileInfo(folder).isDir() ? folder : FileUtil::filePath());
    return storage.isValid() && storage.bytesAvailable() < kRoomForRecovery;
}

}  // namespace

Result<std::int64_t> repairWavFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return Result<std::int64_t>::ok(0);
    if (!file.open(QIODevice::ReadWrite)) return Result<std::int64_t>::fail(file.errorString().toStdString());
    const qint64 size = file.size();
    if (size < kWavHeaderBytes) return Result<std::int64_t>::ok(0);
    // RIFF sizes are 32-bit; the host never writes past them.
    const qint64 limit = std::numeric_limits<quint32>::max() - 36;
    qint64 data = std::min(size - kWavHeaderBytes, limit);
    data -= data % 2;
    const QByteArray wanted = wavHeader(quint32(data));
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

Result<std::int64_t> trimOpusFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return Result<std::int64_t>::ok(0);
    if (!file.open(QIODevice::ReadWrite)) return Result<std::int64_t>::fail(file.errorString().toStdString());
    // Walked a block at a time: the longest recording's packets are tens
    // of MB, and a file planted in the folder may be any size.
    constexpr qint64 kBlockBytes = 1 << 20;
    const qint64 size = file.size();
    QByteArray block;
    qint64 blockStart = 0;
    qint64 at = 0;
    std::int64_t records = 0;
    while (size - at >= 2) {
        // A record never crosses the block's end: the block is read afresh
        // from the record's start while the file goes on past it.
        const qint64 blockEnd = blockStart + block.size();
        if (at + 2 + kMaxOpusPacketBytes > blockEnd && blockEnd < size) {
            if (!file.seek(at)) return Result<std::int64_t>::fail(file.errorString().toStdString());
            block = file.read(kBlockBytes);
            blockStart = at;
            if (block.size() < 2) return Result<std::int64_t>::fail(file.errorString().toStdString());
        }
        const auto* p = reinterpret_cast<const unsigned char*>(block.constData()) + (at - blockStart);
        const int length = (p[0] << 8) | p[1];
        if (length == 0 || length > kMaxOpusPacketBytes) {
            // Not a record: leave the rest alone rather than cut what may be audio.
            return Result<std::int64_t>::ok(records);
        }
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
    auto count = [&outcome](Done done, const QString& folder) {
        if (done == Done::recovered) ++outcome.recovered;
        if (done == Done::removed) ++outcome.removed;
        if (done == Done::failed) {
            ++outcome.failed;
            outcome.diskFull = outcome.diskFull || diskFullAt(folder);
        }
    };
    const auto found = co_await QuarnUtil::findIncompleteProjects();
    if (!found) {
        LogUtil::error(kTag, "findIncompleteProjects failed: " + QString::fromStdString(found.error()));
        co_return outcome;
    }
    for (const quarn::ProjectInfo& project : found.value()) {
        if (isRecording(project.id)) continue;
        count(co_await recoverProject(project), project.path);
    }
    for (const QString& folder : foldersWithJournal()) {
        const auto owners = co_await QuarnUtil::findProjectsByPath(folder);
        if (!owners) continue;
        for (const quarn::ProjectInfo& project : owners.value()) {
            if (!project.complete || isRecording(project.id)) continue;
            count(co_await settleLeftJournal(project), folder);
        }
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
