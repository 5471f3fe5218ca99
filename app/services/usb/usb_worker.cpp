#include "app/services/usb/usb_worker.h"

void WorkerContext::throwIfStopped() const {
    std::lock_guard lock(m_mutex);
    if (m_stopped) throw WorkerStopped();
}

void WorkerContext::sleepFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, delay, [this] { return m_stopped; });
    if (m_stopped) throw WorkerStopped();
}

engine::EncodableValue WorkerContext::receive() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stopped || !m_inbox.empty(); });
    if (m_stopped) throw WorkerStopped();
    engine::EncodableValue message = std::move(m_inbox.front());
    m_inbox.pop_front();
    return message;
}

void WorkerContext::post(engine::EncodableValue message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return;
        m_inbox.push_back(std::move(message));
    }
    m_wake.notify_all();
}

void WorkerContext::stop() {
    std::lock_guard gate(m_gate);  // an export call that runs finishes first
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_inbox.clear();
    }
    m_wake.notify_all();
}

bool WorkerContext::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

UsbWorker::UsbWorker(Body body, Listener listener) : m_port(new fw::ReceivePort) {
    m_port->listen(std::move(listener));
    m_context = std::make_shared<WorkerContext>(m_port->sendPort());
    m_thread = std::thread([context = m_context, body = std::move(body)] {
        try {
            body(*context);
        } catch (...) {
            // WorkerStopped, or a failure the body did not turn into a message:
            // either way the main side has its own time-out or has let go.
        }
    });
}

UsbWorker::~UsbWorker() { kill(); }

void UsbWorker::kill() {
    if (!m_port) return;
    m_context->stop();
    m_port->close();
    m_port->deleteLater();
    m_port = nullptr;
    if (m_thread.joinable()) m_thread.join();
}
