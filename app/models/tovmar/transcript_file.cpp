#include "app/models/tovmar/transcript_file.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "app/utils/bounded_read.h"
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

// The threads the rest is read on. They run at a lower priority than the
// UI thread (nice 10 more): on a busy machine the scheduler shares the
// process's time between its threads, and the rest's read, which begins
// as the review opens, took what the UI thread needed for the review's
// first frames. Threads of their own, so that no other pooled work is
// slowed; their priority is lowered once, as each thread starts its first read.
QThreadPool& restPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;  // left to the end of the process, as Qt's own pool is
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

void lowerThisThreadsPriority() {
    thread_local const bool lowered = [] {
        const auto thread = id_t(::gettid());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, thread);
        return errno == 0 && ::setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19)) == 0;
    }();
    (void)lowered;
}

}  // namespace

// What the pool thread hands over; `mutex` guards `outcome` and
// `readFailed`.
struct TranscriptFileRead::Shared {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::optional<engine::Result<Pieces>> outcome;
    bool readFailed = false;  // the file, not its text: logged as readBytes logs it

    // The verdict on the whole file, logged as readTranscript logs it; once.
    engine::Result<Pieces> takeOutcome(const QString& path) {
        std::lock_guard lock(mutex);
        if (!outcome) return engine::Result<Pieces>::fail("cancelled");
        engine::Result<Pieces> taken = std::move(*outcome);
        outcome.reset();
        if (taken || taken.error() == "cancelled") return taken;
        if (readFailed) {
            LogUtil::error(FileUtil::kTag, "readFile error: " + path + ": " + QString::fromStdString(taken.error()));
        } else {
            logDecodeError(taken.error());
        }
        return taken;
    }
};

TranscriptFileRead::TranscriptFileRead(const QString& path, std::size_t firstPart, qint64 headBytes)
    : m_shared(std::make_shared<Shared>()), m_path(path), m_firstPart(firstPart), m_headBytes(headBytes) {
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
    // A long file's head comes from its first bytes, and the whole file is
    // read on the pool thread: reading megabytes here (the buffer's pages
    // faulted in, the copy, the NUL check) came before the review's first
    // frame. A short file, one the head does not fit in the first bytes of,
    // or one that cannot be opened here is read whole, as readTranscript does.
    if (auto head = readHeadFromPrefix()) return std::move(*head);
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
    m_restWork = [shared = m_shared, text, firstPart = m_firstPart] {
        lowerThisThreadsPriority();
        engine::ThreadAltStack altStack;
        auto rest = tovmar::decodeTranscriptInParts(
            text->view(), firstPart, [](Pieces) {}, [&] { return shared->cancelled.load(std::memory_order_relaxed); });
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(rest);
    };
    return FirstPart{engine::Result<Pieces>::ok(std::move(*head)), false};
}

std::optional<TranscriptFileRead::FirstPart> TranscriptFileRead::readHeadFromPrefix() {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    if (size <= m_headBytes || size > tovmar::kMaxTranscriptFileBytes) return std::nullopt;
    QByteArray prefix(qsizetype(m_headBytes), Qt::Uninitialized);
    if (file.read(prefix.data(), m_headBytes) != m_headBytes) return std::nullopt;
    std::optional<Pieces> head;
    // Cut off in the middle, the prefix is never valid JSON: only a head
    // handed over before the cut counts, and the parse stops there.
    (void)tovmar::decodeTranscriptInParts(
        std::string_view(prefix.constData(), std::size_t(prefix.size())), m_firstPart,
        [&](Pieces first) { head = std::move(first); }, [&] { return head.has_value(); });
    if (!head) return std::nullopt;
    m_restWork = [shared = m_shared, path = m_path, prefix, firstPart = m_firstPart] {
        lowerThisThreadsPriority();
        engine::ThreadAltStack altStack;
        auto bytes = bounded_read::readWhole(path, tovmar::kMaxTranscriptFileBytes);
        std::optional<engine::Result<Pieces>> rest;
        bool readFailed = false;
        if (!bytes) {
            readFailed = true;
            rest = engine::Result<Pieces>::fail(bytes.error());
        } else if (!bytes.value().startsWith(prefix)) {
            // Replaced or rewritten since its head was read: a list made of
            // two files is none of them.
            readFailed = true;
            rest = engine::Result<Pieces>::fail("the file changed while it was read");
        } else {
            const QByteArray& data = bytes.value();
            rest = tovmar::decodeTranscriptInParts(
                std::string_view(data.constData(), std::size_t(data.size())), firstPart, [](Pieces) {},
                [&] { return shared->cancelled.load(std::memory_order_relaxed); });
        }
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(rest);
        shared->readFailed = readFailed;
    };
    return FirstPart{engine::Result<Pieces>::ok(std::move(*head)), false};
}

QCoro::Task<TranscriptFileRead::FirstPart> TranscriptFileRead::first() { co_return readHead(); }

QCoro::Task<engine::Result<Pieces>> TranscriptFileRead::rest() {
    if (m_restWork) m_done = QtConcurrent::run(&restPool(), std::exchange(m_restWork, {}));
    // Only locals after the wait: the object may be gone by then.
    std::shared_ptr<Shared> shared = m_shared;
    QFuture<void> done = m_done;
    if (!done.isValid()) co_return engine::Result<Pieces>::fail("no rest to read");
    const QString path = m_path;
    co_await done;
    co_return shared->takeOutcome(path);
}
