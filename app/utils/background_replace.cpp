#include "app/utils/background_replace.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

BackgroundReplace::BackgroundReplace(QString path, CheckedReplace::Options options, FailureHandler failed)
    : m_path(std::move(path)),
      m_options(options),
      m_failed(std::move(failed)),
      m_context(std::make_unique<QObject>()),
      m_thread([this] { run(); }) {}

BackgroundReplace::~BackgroundReplace() {
    // What the user changed last is not lost at the end; a failure is theirs
    // to log, so it is only tried once more here.
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundReplace::submit(QByteArray bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(bytes);
    }
    m_wake.notify_one();
}

engine::Result<bool> BackgroundReplace::flush() {
    std::unique_lock lock(m_mutex);
    if (m_failedWrite && !m_pending && !m_writing) {
        m_pending = m_failedBytes;
        m_wake.notify_one();
    }
    m_done.wait(lock, [this] { return !m_pending && !m_writing; });
    if (!m_failedWrite) return engine::Result<bool>::ok(true);
    m_unreported = false;
    return engine::Result<bool>::fail(m_failure);
}

bool BackgroundReplace::failed() const {
    std::lock_guard lock(m_mutex);
    return m_failedWrite && !m_pending && !m_writing;
}

int BackgroundReplace::failedWrites() const {
    std::lock_guard lock(m_mutex);
    return m_failedWrites;
}

void BackgroundReplace::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto woken = [this] { return m_pending || m_stopping; };
        if (m_failedWrite) {
            // Bytes the disk refused are tried again until it takes them
            // (another program freed room), so nothing is lost at a restart.
            if (!m_wake.wait_for(lock, kRetryInterval, woken)) m_pending = m_failedBytes;
        } else {
            m_wake.wait(lock, woken);
        }
        if (!m_pending) return;
        QByteArray bytes = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        const auto written = CheckedReplace::write(m_path, bytes, m_options);
        lock.lock();
        m_writing = false;
        m_failedWrites = written ? 0 : m_failedWrites + 1;
        bool report = false;
        // Newer bytes waiting decide what the file ends up holding.
        if (!m_pending) {
            // Said once while the failures last; a success ends them.
            report = !written && !m_failedWrite;
            m_failedWrite = !written;
            if (written) {
                m_failedBytes.clear();
            } else {
                m_failedBytes = std::move(bytes);
                m_failure = written.error();
                m_unreported = m_unreported || report;
            }
        }
        m_done.notify_all();
        if (report) {
            lock.unlock();
            reportLater();
            lock.lock();
        }
    }
}

void BackgroundReplace::reportLater() {
    if (!m_failed) return;
    // The context outlives this thread (the destructor joins it first), and a
    // call still queued when the writer goes is dropped with the context.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            QString reason;
            {
                std::lock_guard lock(m_mutex);
                if (!std::exchange(m_unreported, false)) return;
                reason = QString::fromStdString(m_failure);
            }
            m_failed(reason);
        },
        Qt::QueuedConnection);
}
