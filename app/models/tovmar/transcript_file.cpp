#include "app/models/tovmar/transcript_file.h"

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
    const auto bytes = FileUtil::readBytes(path, tovmar::kMaxTranscriptFileBytes);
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

namespace {

// A file's bytes, read whole. Read, not mapped: a mapping of a file that
// something else cuts short while it is parsed would end the process, and
// reading a long transcript from the page cache takes about a millisecond.
// Not a QObject, so the pool thread may drop it.
class FileText {
public:
    // None when the file cannot be read (logged as readTranscript logs it,
    // the reason in `error`).
    static std::shared_ptr<const FileText> open(const QString& path, std::string& error) {
        auto bytes = FileUtil::readBytes(path, tovmar::kMaxTranscriptFileBytes);
        if (!bytes) {
            error = bytes.error();
            return nullptr;
        }
        auto text = std::make_shared<FileText>();
        text->m_bytes = std::move(bytes).value();
        return text;
    }
    std::string_view view() const { return std::string_view(m_bytes.constData(), std::size_t(m_bytes.size())); }

private:
    QByteArray m_bytes;
};

}  // namespace

// What the pool thread hands over; `mutex` guards `outcome`.
struct TranscriptFileRead::Shared {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::optional<engine::Result<Pieces>> outcome;

    // The verdict on the whole file, logged as readTranscript logs it; once.
    engine::Result<Pieces> takeOutcome() {
        std::lock_guard lock(mutex);
        if (!outcome) return engine::Result<Pieces>::fail("cancelled");
        engine::Result<Pieces> taken = std::move(*outcome);
        outcome.reset();
        if (!taken && taken.error() != "cancelled") logDecodeError(taken.error());
        return taken;
    }
};

TranscriptFileRead::TranscriptFileRead(const QString& path, std::size_t firstPart)
    : m_shared(std::make_shared<Shared>()), m_path(path), m_firstPart(firstPart) {
    // The rest's pieces are made in the pool thread's malloc arena. What is
    // freed there goes back to the system only above the trim threshold,
    // which malloc raises to twice the largest block it ever unmapped (a
    // long list's vector: megabytes), and malloc_trim leaves such an
    // arena's top alone; so after a long review was left, each pool thread
    // kept as much. Fixed at its default, the arena shrinks as the pieces
    // are freed.
    static std::once_flag fixed;
    std::call_once(fixed, [] { mallopt(M_TRIM_THRESHOLD, 128 * 1024); });
}

TranscriptFileRead::~TranscriptFileRead() { cancel(); }

void TranscriptFileRead::cancel() { m_shared->cancelled.store(true, std::memory_order_relaxed); }

TranscriptFileRead::FirstPart TranscriptFileRead::readHead() {
    std::string error;
    std::shared_ptr<const FileText> text = FileText::open(m_path, error);
    if (!text) return FirstPart{engine::Result<Pieces>::fail(error), true};
    // The head here, which is quick: a short file is read whole at once.
    std::optional<Pieces> head;
    auto whole = tovmar::decodeTranscriptInParts(
        text->view(), m_firstPart, [&](Pieces first) { head = std::move(first); }, [&] { return head.has_value(); });
    if (!head) {
        if (!whole) logDecodeError(whole.error());
        return FirstPart{std::move(whole), true};
    }
    // The rest, with the whole file's verdict, on a pool thread; the head
    // is read there again (and dropped) so that the verdict covers it too.
    m_done = QtConcurrent::run([shared = m_shared, text, firstPart = m_firstPart] {
        engine::ThreadAltStack altStack;
        auto rest = tovmar::decodeTranscriptInParts(
            text->view(), firstPart, [](Pieces) {}, [&] { return shared->cancelled.load(std::memory_order_relaxed); });
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(rest);
    });
    return FirstPart{engine::Result<Pieces>::ok(std::move(*head)), false};
}

QCoro::Task<TranscriptFileRead::FirstPart> TranscriptFileRead::first() { co_return readHead(); }

QCoro::Task<engine::Result<Pieces>> TranscriptFileRead::rest() {
    // Only locals after the wait: the object may be gone by then.
    std::shared_ptr<Shared> shared = m_shared;
    QFuture<void> done = m_done;
    if (!done.isValid()) co_return engine::Result<Pieces>::fail("no rest to read");
    co_await done;
    co_return shared->takeOutcome();
}
