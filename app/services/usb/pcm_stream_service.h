#pragma once
// UsbTransferPcmService: streams one live recording's PCM to the selected
// recorder. init checks the recorder's status (72034) and starts a live
// transfer (72028, realtime 1); send cuts the PCM into chunks of 2560 bytes
// (at most 512 waiting) that a worker sends one at a time; pause and resume
// go to the recorder through the worker; end and exit let the worker send
// what is left, stop it and tell the recorder (ctrl 3 or 4).
//
// UI thread only. init, end and exit make their command exchanges on the UI
// thread: each blocks it for the time of one host call (a read waits at most
// about 200 ms). send, pause and resume never block. The worker shares
// nothing with the UI; its messages are handled on the UI loop. Failures are
// values: init, end and exit answer false, a lost chunk is only counted.
//
// The port is marked busy (BusyPorts) from its opening to its closing, so a
// battery refresh or an attach leaves it alone. When the recorder is
// unplugged the stream ends at once: what waits is dropped, the worker is
// stopped, the project gets -1 and the port is let go, so a re-plug on the
// same path is attached again.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"
#include "app/models/usb/device_info.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/pcm_stream_buffer.h"
#include "app/services/usb/pcm_stream_worker.h"
#include "app/services/usb/usb_messages.h"

class BusyPortMark;
class UsbWorker;

struct PcmStreamDelays {
    // See pcmstream::WorkerDelays.
    std::chrono::milliseconds exchangeLimit{5000};
    // The longest end or exit waits for the worker to send what is left.
    std::chrono::milliseconds shutdownTimeout{30000};
};

class UsbTransferPcmService {
public:
    static constexpr const char* kTag = "usbTransferPcmService";

    using Delays = PcmStreamDelays;

    // What the service shows and asks; tests replace them.
    struct Hooks {
        std::function<void(const QString& text, std::chrono::milliseconds duration)> showWarning;
        std::function<QCoro::Task<bool>(const QString& message, std::function<void()> onCancel,
                                        std::function<void()> onKeepBoth, std::function<void()> onReplace)>
            showCommonDialog;
        static Hooks defaults();
    };

    // Run, not awaited, when the recorder is recording by itself.
    using ExistCallback = std::function<void()>;

    explicit UsbTransferPcmService(Delays delays = {}, Hooks hooks = Hooks::defaults());
    ~UsbTransferPcmService();
    UsbTransferPcmService(const UsbTransferPcmService&) = delete;
    UsbTransferPcmService& operator=(const UsbTransferPcmService&) = delete;

    // True when the stream runs. Without a selected recorder false and the
    // project untouched; otherwise its transfer progress is 1, or -1 after a
    // refusal (the port is then closed again).
    QCoro::Task<bool> init(quarn::ProjectInfo project, ExistCallback onExist);
    // One captured buffer; ignored unless started and not paused.
    void send(const std::vector<uint8_t>& pcm);
    // Hands what waits (the short rest too) to the worker, then ctrl 1.
    void pause();
    void resume();
    // True when the recorder accepted the end (ctrl 3); false without a
    // started stream, and then nothing is sent. Stores transfer progress 2.
    QCoro::Task<bool> end();
    // True when the recorder accepted the exit (ctrl 4); closes the port in
    // every case. The transfer progress stays.
    QCoro::Task<bool> exit();

    // At the component's shutdown: every stream ends now. Its worker is
    // stopped, what waits is dropped and, while the recorder is still there,
    // it gets ctrl 3 and ctrl 4 (not after `deadline`); then the port is
    // closed. UI thread.
    static void shutdownAll(std::chrono::steady_clock::time_point deadline);

    bool isStarted() const { return m_started; }
    bool isPaused() const { return m_paused; }
    bool hasWorker() const { return m_worker != nullptr; }
    const PcmStreamBuffer& buffer() const { return m_buffer; }
    int64_t packets() const { return m_packets; }
    int64_t lostPackets() const { return m_lostPackets; }

private:
    using Clock = std::chrono::steady_clock;

    bool openDevice();
    void closeDevice();
    QCoro::Task<bool> judgeStatus(ExistCallback onExist);
    // The reply object of a 72028 exchange on the UI thread; none when it
    // broke off (no result, a failure code, three empty replies).
    std::optional<usb::Json> send72028(int ctrl, const QString& tag);
    bool sendCtrl(int ctrl);
    // Writes only the transfer progress: the session may have stored newer
    // values of the project meanwhile.
    QCoro::Task<void> storeProgress(int64_t progress);

    void startWorker();
    void onWorkerMessage(const UsbMessage& message);
    void onChunkSent(const pcmstream::UsbSendResult& result);
    void loopSend();
    void postCtrl(int ctrl);
    QCoro::Task<void> shutdownWorker();
    // Stops the worker after what is left, then ctrl 3 or 4 while started,
    // then closes the port.
    QCoro::Task<bool> stop(int ctrl, bool paused);
    // A paused recorder takes no PCM frame: what waits is dropped (the
    // project's own WAV has it).
    void dropWaitingWhilePaused();
    void onPortRemoved();
    void shutdownNow(std::chrono::steady_clock::time_point deadline);
    // Ends a stop that waits for the worker, once the worker is gone.
    void releaseShutdownWaiters();
    void printSummary();

    Delays m_delays;
    Hooks m_hooks;
    std::optional<usb::DeviceInfo> m_device;
    quarn::ProjectInfo m_project;
    std::string m_pcmFileName;
    std::string m_recorderTime;

    PcmStreamBuffer m_buffer;
    bool m_started = false;
    bool m_paused = false;
    bool m_sending = false;
    bool m_portOpen = false;
    bool m_portRemoved = false;
    int64_t m_packets = 0;
    int64_t m_lostPackets = 0;
    std::optional<Clock::time_point> m_startTime, m_endTime;

    std::unique_ptr<BusyPortMark> m_busy;
    std::unique_ptr<UsbWorker> m_worker;
    bool m_shuttingDown = false;
    std::vector<std::function<void()>> m_shutdownWaiters;
    // Checked after every suspension: the owner may delete the service while
    // a dialog is open.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
