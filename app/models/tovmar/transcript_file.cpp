#include "app/models/tovmar/transcript_file.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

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
    m_shared->firstReady.start();
    m_firstReady = m_shared->firstReady.future();
    m_done = QtConcurrent::run([shared = m_shared, path, firstPart] {
        engine::ThreadAltStack altStack;
        QString logLine;
        bool firstGiven = false;
        std::optional<engine::Result<Pieces>> outcome;
        const auto bytes = FileUtil::readBytesQuietly(path, logLine);
        if (!bytes) {
            outcome = engine::Result<Pieces>::fail(bytes.error());
        } else {
            const QByteArray& data = bytes.value();
            outcome = tovmar::decodeTranscriptInParts(
                std::string_view(data.constData(), std::size_t(data.size())), firstPart,
                [&](Pieces first) {
                    {
                        std::lock_guard lock(shared->mutex);
                        shared->firstPieces = std::move(first);
                    }
                    firstGiven = true;
                    shared->firstReady.finish();
                },
                [&] { return shared->cancelled.load(std::memory_order_relaxed); });
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->decodeFailed = bytes && !*outcome;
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
