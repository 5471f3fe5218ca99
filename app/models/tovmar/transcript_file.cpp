#include "app/models/tovmar/transcript_file.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "engine/thread_alt_stack.h"

namespace {

using Pieces = std::vector<tovmar::Segment>;

void logDecodeError(const std::string& error) {
    LogUtil::error(FileUtil::kTag, "readJsonFile error: " + QString::fromStdString(error));
}

}  // namespace

engine::Result<Pieces> TranscriptFile::readTranscript(const QString& path) {
    // The bytes go to the JSON reader as they are, so bad UTF-8 is an error
    // rather than a silently replaced character.
    const auto bytes = FileUtil::readBytes(path);
    if (!bytes) return engine::Result<Pieces>::fail(bytes.error());
    const QByteArray& data = bytes.value();
    auto segments = tovmar::decodeTranscript(std::string_view(data.constData(), std::size_t(data.size())));
    if (!segments) logDecodeError(segments.error());
    return segments;
}

Pieces TranscriptFile::readJsonFile(const QString& path) {
    auto segments = readTranscript(path);
    if (!segments) return {};
    return std::move(segments).value();
}

// What the pool thread hands over; `mutex` guards all but the flag.
struct TranscriptFileRead::Shared {
    std::atomic<bool> cancelled{false};
    QPromise<void> firstReady;
    std::mutex mutex;
    std::optional<Pieces> firstPieces;
    std::optional<engine::Result<Pieces>> outcome;
    QString fileLogLine;  // the file could not be read
    bool decodeFailed = false;

    // The verdict, logged as readTranscript logs it; once.
    engine::Result<Pieces> takeOutcome() {
        std::lock_guard lock(mutex);
        if (!outcome) return engine::Result<Pieces>::fail("cancelled");
        engine::Result<Pieces> taken = std::move(*outcome);
        outcome.reset();
        if (!taken && taken.error() != "cancelled") {
            if (!fileLogLine.isEmpty()) {
                LogUtil::error(FileUtil::kTag, fileLogLine);
            } else if (decodeFailed) {
                logDecodeError(taken.error());
            }
        }
        return taken;
    }
};

TranscriptFileRead::TranscriptFileRead(const QString& path, std::size_t firstPart)
    : m_shared(std::make_shared<Shared>()) {
    // The pieces are made in the pool thread's malloc arena. What is freed
    // there goes back to the system only above the trim threshold, which
    // malloc raises to twice the largest block it ever unmapped (a long
    // list's vector: megabytes), and malloc_trim leaves such an arena's top
    // alone; so after a long review was left, each pool thread kept as much.
    // Fixed at its default, the arena shrinks as the pieces are freed.
    static std::once_flag fixed;
    std::call_once(fixed, [] { mallopt(M_TRIM_THRESHOLD, 128 * 1024); });
    m_shared->firstReady.start();
    m_firstReady = m_shared->firstReady.future();
    m_done = QtConcurrent::run([shared = m_shared, path, firstPart] {
        engine::ThreadAltStack altStack;
        QString logLine;
        bool firstGiven = false;
        auto decode = [&](std::string_view text) {
            return tovmar::decodeTranscriptInParts(
                text, firstPart,
                [&](Pieces first) {
                    {
                        std::lock_guard lock(shared->mutex);
                        shared->firstPieces = std::move(first);
                    }
                    firstGiven = true;
                    shared->firstReady.finish();
                },
                [&] { return shared->cancelled.load(std::memory_order_relaxed); });
        };
        std::optional<engine::Result<Pieces>> outcome;
        bool readable = true;
        // Parsed where it is mapped: the text is never copied.
        QFile file(path);
        uchar* mapped = nullptr;
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && file.size() > 0)
            mapped = file.map(0, file.size());
        if (mapped) {
            outcome = decode(std::string_view(reinterpret_cast<const char*>(mapped), std::size_t(file.size())));
            file.unmap(mapped);
        } else {
            const auto bytes = FileUtil::readBytesQuietly(path, logLine);
            readable = bool(bytes);
            outcome = bytes ? decode(std::string_view(bytes.value().constData(), std::size_t(bytes.value().size())))
                            : engine::Result<Pieces>::fail(bytes.error());
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->decodeFailed = readable && !*outcome;
            shared->fileLogLine = logLine;
            shared->outcome = std::move(outcome);
        }
        if (!firstGiven) shared->firstReady.finish();
    });
}

TranscriptFileRead::~TranscriptFileRead() { cancel(); }

void TranscriptFileRead::cancel() { m_shared->cancelled.store(true, std::memory_order_relaxed); }

QCoro::Task<TranscriptFileRead::FirstPart> TranscriptFileRead::first() {
    // Only locals after the wait: the object may be gone by then.
    std::shared_ptr<Shared> shared = m_shared;
    QFuture<void> ready = m_firstReady;
    co_await ready;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->firstPieces) {
            Pieces first = std::move(*shared->firstPieces);
            shared->firstPieces.reset();
            co_return FirstPart{engine::Result<Pieces>::ok(std::move(first)), false};
        }
    }
    co_return FirstPart{shared->takeOutcome(), true};
}

QCoro::Task<engine::Result<Pieces>> TranscriptFileRead::rest() {
    std::shared_ptr<Shared> shared = m_shared;
    QFuture<void> done = m_done;
    co_await done;
    co_return shared->takeOutcome();
}
