#pragma once
// BackgroundReplace: one file kept replaced from a thread of its own, so that
// the caller never waits for the disk. A sync can take seconds while another
// program fills the disk's queue; a click that stores a setting must not.
// Each write goes through CheckedReplace (checked, synced as asked, the old
// file intact on failure). Only the newest bytes matter: bytes handed in while
// a write runs replace any still waiting, so a run of changes costs at most
// two writes. A failed write is tried again with the next bytes, by
// flush(), and every kRetryInterval until it goes through (a full disk that
// gets room again); its reason reaches `failed` once for each run of
// failures (a success ends it) on the thread that made the writer, through
// that thread's event loop.
// Made, fed and destroyed on one thread; the destructor writes what is still
// waiting and waits for it.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/utils/checked_replace.h"
#include "engine/result.h"

class QObject;

class BackgroundReplace {
public:
    using FailureHandler = std::function<void(const QString& reason)>;
    // A small file's write each time: cheap on a full disk, and soon enough
    // once the room is back.
    static constexpr std::chrono::milliseconds kRetryInterval{2000};

    BackgroundReplace(QString path, CheckedReplace::Options options, FailureHandler failed = {});
    ~BackgroundReplace();
    BackgroundReplace(const BackgroundReplace&) = delete;
    BackgroundReplace& operator=(const BackgroundReplace&) = delete;

    // The file's next content. Returns at once.
    void submit(QByteArray bytes);
    // Waits until the newest bytes are in the file, trying a failed write
    // once more. The error is that write's; it is not also sent to `failed`.
    engine::Result<bool> flush();
    // Whether the newest bytes' write failed (and was not yet tried again).
    bool failed() const;
    // The writes that failed since the last one that went through.
    int failedWrites() const;

private:
    void run();
    void reportLater();

    const QString m_path;
    const CheckedReplace::Options m_options;
    const FailureHandler m_failed;
    // Lives on the making thread: failures are handed to `failed` there.
    std::unique_ptr<QObject> m_context;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::optional<QByteArray> m_pending;  // waiting to be written
    QByteArray m_failedBytes;             // the newest bytes, when their write failed
    std::string m_failure;                // and why it failed
    bool m_writing = false;
    bool m_failedWrite = false;
    int m_failedWrites = 0;
    bool m_unreported = false;  // `failed` has not heard of m_failure yet
    bool m_stopping = false;
    std::thread m_thread;
};
