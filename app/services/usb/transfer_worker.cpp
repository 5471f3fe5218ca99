#include "app/services/usb/transfer_worker.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>
#include <string_view>

#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/pcm_data.h"
#include "app/models/usb/protocol_util.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/transfer_commands.h"
#include "app/services/usb/usb_log.h"
#include "app/utils/file_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// A command exchange that broke off; the step treats it as a refusal.
struct BreakOff : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// One that broke off because the recorder read the command and never answered.
struct Unanswered : BreakOff {
    using BreakOff::BreakOff;
};

// Chunks read from the file at a time: one read per 64 frames.
constexpr size_t kChunksPerRead = 64;

}  // namespace

IsolatedTransfer::IsolatedTransfer(WorkerContext& context, TransferParams params, TransferDelays delays)
    : m_context(context),
      m_params(std::move(params)),
      m_logPrefix(m_params.logTag + QStringLiteral(": ")),
      m_delays(delays),
      m_pcmFileName(transfer::pcmFileName(m_params.fileName)),
      m_recorderTime(transfer::recorderTime(m_params.createTime)) {}

// With logging off nothing is built or sent (logging()). Otherwise a line
// goes straight into the log's queue, stamped, and is formatted and written
// off this thread with the others of its second; a test's sink reads them
// from the port instead, where they wait for the next other message
// (several per chunk would otherwise wake the UI loop several times per
// exchange). The send logs them under its own tag.
void IsolatedTransfer::note(WorkerLogLine::Level level, QByteArray utf8) const {
    if (!logging() || UsbLog::postFromWorker(level, m_logPrefix, utf8)) return;
    m_context.sendLater(WorkerLogLine{level, QString::fromUtf8(utf8)});
}
void IsolatedTransfer::info(const QString& m) const {
    if (logging()) note(WorkerLogLine::Level::info, m.toUtf8());
}
void IsolatedTransfer::warn(const QString& m) const {
    if (logging()) note(WorkerLogLine::Level::warning, m.toUtf8());
}
void IsolatedTransfer::fail(const QString& m) const {
    if (logging()) note(WorkerLogLine::Level::error, m.toUtf8());
}

bool IsolatedTransfer::logging() { return UsbLog::isOn(); }

void IsolatedTransfer::updateProject(int progress) const {
    m_context.send(TransferProgressChanged{m_params.projectId, progress});
}

void IsolatedTransfer::entry(WorkerContext& context, TransferParams params, TransferDelays delays) {
    IsolatedTransfer transfer(context, std::move(params), delays);
    TransferFinished finished;
    try {
        finished = {true, transfer.execute(), {}};
    } catch (const WorkerStopped&) {
        throw;
    } catch (const std::exception& e) {
        finished = {false, kResultStarted, e.what()};
    }
    context.send(std::move(finished));
}

int IsolatedTransfer::execute() {
    m_start = Clock::now();
    int value = kResultStarted;
    try {
        if (!openDevice()) {
            value = kResultRefused;
        } else if (!judgeStatus()) {
            value = kResultRefused;
        } else {
            bool started = false;
            try {
                const usb::Json reply = send72028(transfer::kStart, "_deviceHandshake");
                info("_deviceHandshake: device handshake response: " + fromStd(reply.dump()));
                if (replyErrCode(reply) == 0) {
                    info("_deviceHandshake: device handshake successful");
                    started = true;
                } else {
                    fail("_deviceHandshake, request rejected! response: " + fromStd(reply.dump()));
                    updateProject(-1);
                }
            } catch (const BreakOff&) {
            }
            if (!started) {
                value = kResultRefused;
            } else {
                dataStage();
                end();
            }
        }
    } catch (const WorkerStopped&) {
        throw;
    } catch (const std::exception& e) {
        updateProject(-1);
        m_end = Clock::now();
        fail(QString("send error! e: ") + e.what());
        value = kResultStarted;
    }
    printSummary();
    closeDevice();
    return value;
}

bool IsolatedTransfer::openDevice() {
    info("_openDevice, try open usb port, path: " + fromStd(m_params.path));
    const bool opened = m_context.call([&] {
        auto r = NativeUsbUtil::open(m_params.path);
        return r && r.value();
    });
    if (opened) {
        info("_openDevice, device path: " + fromStd(m_params.path) + " already opened.");
        return true;
    }
    warn("_openDevice, usb open failure!");
    updateProject(-1);
    return false;
}

bool IsolatedTransfer::judgeStatus() {
    const usb::Json command = transfer::statusCommand(m_pcmFileName, m_recorderTime);
    info("_judgeStatus: begin send 72034 cmd. request: " + fromStd(command.dump()));
    const auto sent = m_context.call([&] {
        auto r = NativeUsbUtil::sendUsbHexData(m_params.path, usb::ProtocolUtil::appendRequestData(command));
        return r ? r.value() : std::nullopt;
    });
    info("_judgeStatus: device send response: " + fromStd(sent.value_or("null")));
    if (!sent) {
        fail("_judgeStatus: device send no response");
        updateProject(-1);
        return false;
    }
    if (*sent != "REAL_SUCCESS") {
        fail("_judgeStatus, native return failure! result: " + fromStd(*sent));
        updateProject(-1);
        return false;
    }
    const std::string reply = m_context.call([&] {
        auto r = NativeUsbUtil::readUsbHexData(m_params.path);
        return r ? r.value() : std::string();
    });
    info("_judgeStatus: device handshake response: " + fromStd(reply));
    const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
    if (!object) {
        fail("_judgeStatus, device response format error!");
        updateProject(-1);
        return false;
    }
    info("_judgeStatus: send 72034 cmd. response: " + fromStd(object->dump()));
    const auto errCode = replyErrCode(*object);
    if (errCode == 0) {
        info("_judgeStatus, device response successful");
        return true;
    }
    if (errCode == 1) {
        updateProject(-1);
        m_context.send(TransferWarning{QString::fromUtf8("设备正在录音，无法传输")});
        return false;
    }
    if (errCode == 2 && m_params.transferProgress != -1) {
        const QString name = FileUtil::sanitizeFileName(m_params.fileName);
        m_context.send(
            NameConflictQuestion{"Ostra设备已存在名为“" + name + "”的文件，你要使用正在传输的文件进行替换吗？"});
        const auto received = m_context.receiveFor(m_delays.conflictAnswerLimit);
        if (!received) warn("_judgeStatus, file conflict, no answer in time, taken as onCancel");
        const auto* answer = received ? std::get_if<ConflictAnswer>(&*received) : nullptr;
        using Choice = ConflictAnswer::Choice;
        if (!received || (answer && answer->choice == Choice::cancel)) {
            info("_judgeStatus, file conflict, onCancel click; fileName: " + name);
            return false;
        }
        if (answer && answer->choice == Choice::keepBoth) {
            m_keepOldFile = 1;
            info("_judgeStatus, file conflict, onKeepBoth click; fileName: " + name);
        } else if (answer && answer->choice == Choice::replace) {
            m_keepOldFile = 0;
            info("_judgeStatus, file conflict, onReplace click; fileName: " + name);
        }
    }
    return true;
}

usb::Json IsolatedTransfer::send72028(int ctrl, const QString& tag) {
    transfer::ControlCommand command;
    command.fileName = m_pcmFileName;
    command.recorderTime = m_recorderTime;
    command.realtime = 0;
    command.keepOldFile = m_keepOldFile;
    const usb::Json json = command.toJson(ctrl);
    info(tag + ": begin send 72028 cmd. request: " + fromStd(json.dump()));
    auto failed = [&](const QString& text) {
        fail(text);
        updateProject(-1);
        return text.toStdString();
    };
    auto breakOff = [&](const QString& text) { return BreakOff(failed(text)); };
    for (int attempt = 0;; ++attempt) {
        const auto sent = m_context.call([&] {
            auto r = NativeUsbUtil::sendUsbHexData(m_params.path, usb::ProtocolUtil::appendRequestData(json));
            return r ? r.value() : std::nullopt;
        });
        info(tag + ": device send response: " + fromStd(sent.value_or("null")));
        if (!sent) throw breakOff(tag + ": device send no response, break process");
        if (*sent != "REAL_SUCCESS")
            throw breakOff(tag + ", native return failure! result: " + fromStd(*sent) + ", break process");
        const std::string reply = m_context.call([&] {
            auto r = NativeUsbUtil::readUsbHexData(m_params.path);
            return r ? r.value() : std::string();
        });
        if (!reply.empty()) {
            // An unreadable answer counts as a refusal (no "errCode" 0).
            return usb::ProtocolUtil::getJsonDataFromHex(reply).value_or(usb::Json::object());
        }
        warn(tag + QString(": device read no response, retryTime = %1").arg(attempt));
        if (attempt >= 2) throw Unanswered(failed(tag + ": device read no response after 3 retries, break process"));
    }
}

void IsolatedTransfer::dataStage() {
    updateProject(1);
    // The share counts what is sent: the PCM after the header.
    m_fileSize = std::max<int64_t>(0, QFileInfo(QString::fromStdString(m_params.wavPath)).size() - kWavHeaderSize);
    std::ifstream file(m_params.wavPath, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + m_params.wavPath);
    file.seekg(kWavHeaderSize);
    constexpr size_t kChunk = usb::PcmData::kChunkSize;
    std::vector<uint8_t> block(kChunksPerRead * kChunk);
    m_clock = Clock::now();
    m_lastAck = m_clock;
    while (file) {
        file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<size_t>(file.gcount());
        for (size_t offset = 0; offset < got; offset += kChunk)
            sendBuffer(std::span<const uint8_t>(block).subspan(offset, std::min(kChunk, got - offset)));
    }
    // The reports are spaced out, so the last one may lag far behind; a
    // finished send stores its real share (100) and speed.
    if (m_bytesSent > 0) reportProgress();
}

void IsolatedTransfer::sendBuffer(std::span<const uint8_t> chunk) {
    ++m_packets;
    m_bytesSent += static_cast<int64_t>(chunk.size());
    // The clock as the last answer came: since then only a frame was built.
    const auto now = m_clock;
    if (!m_lastProgress || now - *m_lastProgress > m_delays.progressInterval) {
        reportProgress();
        m_lastProgress = now;
    }
    sendWithRetry(chunk);
    if (m_chunkAcks > 0) {
        m_lastAck = m_clock;
        return;
    }
    ++m_undeliveredPackets;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock - m_lastAck);
    if (silent < m_delays.silenceLimit) return;
    // Nobody is listening: the end command would go unanswered too.
    // Worded on the UI thread, in the interface's language; a recorder that
    // answered, but garbage, is told apart.
    if (m_garbledSinceAck > 0)
        m_context.send(RecorderGarbled{});
    else
        m_context.send(RecorderSilent{});
    throw std::runtime_error(
        QString("the recorder stopped answering: no acknowledgement for %1 ms, %2 of %3 bytes sent")
            .arg(silent.count())
            .arg(m_bytesSent)
            .arg(m_fileSize)
            .toStdString());
}

void IsolatedTransfer::reportProgress() {
    const double seconds = secondsSinceStart();
    const int64_t speed = seconds > 0 ? std::llround(static_cast<double>(m_bytesSent) / seconds) : 0;
    const int64_t percent =
        m_fileSize > 0 ? std::llround(std::clamp(100.0 * static_cast<double>(m_bytesSent) / m_fileSize, 0.0, 100.0))
                       : 0;
    m_context.send(TransferSpeed{speed});
    m_context.send(TransferPercent{percent});
}

void IsolatedTransfer::pause() {
    m_context.sleepFor(m_delays.retryPause);
    m_clock = Clock::now();
}

void IsolatedTransfer::sendWithRetry(std::span<const uint8_t> chunk) {
    int retry = 0;
    bool unanswered = false;
    m_chunkAcks = 0;
    // The same bytes on every try: built once, into the last chunk's frame.
    bool built = false;
    try {
        while (retry <= kMaxRetry) {
            const bool logs = logging();
            if (logs && retry > 0)
                info(QString("_sendWithRetry, retry count: %1, packet size: %2").arg(retry).arg(chunk.size()));
            if (logs) note(WorkerLogLine::Level::info, QByteArrayLiteral("send, begin assemble pcmData..."));
            if (!built) {
                usb::PcmData::writeFrame(chunk.data(), chunk.size(), m_frame);
                built = true;
            }
            if (logs) note(WorkerLogLine::Level::info, QByteArrayLiteral("send, sending..."));
            auto answer = exchangePcm(m_frame);
            std::string reply;
            if (answer) {
                reply = std::move(answer).value();
            } else if (answer.error() == NativeUsbUtil::kTimeoutError) {
                warn("send, device response timeout, will retry");
            } else {
                throw std::runtime_error(answer.error());
            }
            if (logs) {
                static constexpr std::string_view kReceived = "send, receive bitmap hex data: ";
                QByteArray line;
                line.reserve(static_cast<qsizetype>(kReceived.size() + reply.size()));
                line.append(kReceived.data(), static_cast<qsizetype>(kReceived.size()));
                line.append(reply.data(), static_cast<qsizetype>(reply.size()));
                note(WorkerLogLine::Level::info, std::move(line));
            }
            if (isBlankReply(reply)) {
                unanswered = true;
                warn("device returned empty hexResp");
                ++retry;
                pause();
                // The host discards unread input before the next write: an
                // answer that came during the pause is read first.
                noteLateAnswer(m_context.call([&] { return NativeUsbUtil::readUsbHexData(m_params.path); }));
                continue;
            }
            const std::optional<int64_t> code = replyStatus(reply);
            if (!code) {
                ++m_garbledSinceAck;
                warn("send, device response is null, will retry");
                ++retry;
                pause();
                continue;
            }
            if (*code == usb::kPcmStatusOk) {
                if (logs)
                    note(WorkerLogLine::Level::info,
                         QByteArrayLiteral("send, packet successfully acknowledged by device"));
                ++m_chunkAcks;
                m_garbledSinceAck = 0;
                if (unanswered && keptTwice()) {
                    ++m_doubledPackets;
                    fail("send, the device acknowledged the packet twice, its file holds it twice");
                }
                return;
            }
            if (*code == usb::kPcmStatusDelayedRetry) {
                info("send, device requested delay retry (status: 10000), will retry after delay");
                ++retry;
                pause();
                continue;
            }
            if (*code == usb::kPcmStatusImmediateRetry) {
                info("send, device requested immediate retry (status: 10001), will retry immediately");
                ++retry;
                continue;
            }
            fail(QString("send, unexpected status code: %1, packet transmission failed").arg(*code));
            return;
        }
        ++m_failedPackets;
        fail("send, max retry count reached, packet transmission failed");
        fail("_sendWithRetry error: Exception: Packet transmission failed after max retries");
        pause();
    } catch (const WorkerStopped&) {
        throw;
    } catch (const ReplyTypeError& e) {
        ++m_garbledSinceAck;
        fail(QString("_sendWithRetry error: ") + e.what());
        pause();
    } catch (const std::exception& e) {
        fail(QString("_sendWithRetry error: ") + e.what());
        ++retry;
        pause();
    }
}

namespace {

// Hex digits of a reply frame that differ between two acknowledgements: the
// sequence id (header bytes 10 and 11) and the checksum (the last byte).
constexpr size_t kSequenceIdDigits = 20, kSequenceIdDigitCount = 4, kChecksumDigitCount = 2;

}  // namespace

bool IsolatedTransfer::repeatsAcknowledgement(const std::string& reply) {
    const std::string& ack = m_acknowledgement;
    const size_t tail = kSequenceIdDigits + kSequenceIdDigitCount;
    if (ack.empty() || reply.size() != ack.size() || reply.size() < tail + kChecksumDigitCount) return false;
    const std::string_view a(ack), r(reply);
    if (r.substr(0, kSequenceIdDigits) != a.substr(0, kSequenceIdDigits)) return false;
    if (r.substr(tail, r.size() - tail - kChecksumDigitCount) != a.substr(tail, a.size() - tail - kChecksumDigitCount))
        return false;
    // Same frame but for its sequence id: it says what the last one said if
    // its own checksum holds. The last one's bytes, given this id, are this
    // frame's, so only the id and the checksum are read.
    const auto byteAt = [&](size_t digit) {
        const int hi = usb::ProtocolUtil::hexDigit(r[digit]), lo = usb::ProtocolUtil::hexDigit(r[digit + 1]);
        return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
    };
    const int idHigh = byteAt(kSequenceIdDigits), idLow = byteAt(kSequenceIdDigits + 2);
    const int checksum = byteAt(r.size() - kChecksumDigitCount);
    usb::Bytes& bytes = m_acknowledgementBytes;
    if (idHigh < 0 || idLow < 0 || checksum < 0 || bytes.size() * 2 != r.size()) return false;
    bytes[kSequenceIdDigits / 2] = static_cast<uint8_t>(idHigh);
    bytes[kSequenceIdDigits / 2 + 1] = static_cast<uint8_t>(idLow);
    return usb::ProtocolUtil::calculateChecksum(bytes.data(), bytes.size() - 1) == checksum;
}

std::optional<int64_t> IsolatedTransfer::replyStatus(const std::string& reply) {
    // A recorder answers every chunk it takes with one frame: its JSON is
    // read once, not 400 times a megabyte.
    if (repeatsAcknowledgement(reply)) return usb::kPcmStatusOk;
    const auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
    if (!object) return std::nullopt;
    const auto status = object->find("status");
    if (status == object->end() || !status->is_number_integer())
        throw ReplyTypeError("\"status\" is not an integer: " + (status == object->end() ? "absent" : status->dump()));
    const int64_t code = status->get<int64_t>();
    if (code == usb::kPcmStatusOk) {
        // Text that does not decode whole (a frame behind odd noise) is not kept.
        auto bytes = usb::ProtocolUtil::hexToBytes(reply);
        m_acknowledgement = bytes ? reply : std::string();
        m_acknowledgementBytes = bytes ? std::move(bytes).value() : usb::Bytes();
    }
    return code;
}

// A readable answer with "status" 0.
bool IsolatedTransfer::isAcknowledgement(const std::string& reply) {
    try {
        return replyStatus(reply) == usb::kPcmStatusOk;
    } catch (const ReplyTypeError&) {
        return false;
    }
}

engine::Result<std::string> IsolatedTransfer::exchangePcm(const std::vector<uint8_t>& frame) {
    // On this thread. The host's read window (about 100 polls) is shorter
    // than the time the recorder may take to acknowledge, so the line is
    // read on until the limit: a late acknowledgement taken for none would
    // send the chunk again, and its answer would then be read as the answer
    // to the next frame. The limit is applied here, not by the binding, so
    // that a late answer is still seen (the host call is bounded by its own
    // write deadline and read window).
    // The limit counts from the start of the host call, not from the wait
    // for another caller's turn; the call sets both ends, a call that never
    // reaches the host neither.
    auto start = m_clock;
    const auto unbounded = std::chrono::milliseconds(std::chrono::hours(1));
    auto answer = m_context.call([&] {
        return NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData(m_params.path, frame, unbounded, &start, &m_clock);
    });
    return readOn(std::move(answer), start);
}

engine::Result<std::string> IsolatedTransfer::readOn(engine::Result<std::string> answer, Clock::time_point start) {
    while (answer && isBlankReply(answer.value())) {
        if (m_clock - start >= m_delays.pcmTimeout)
            return engine::Result<std::string>::fail(NativeUsbUtil::kTimeoutError);
        answer = m_context.call([&] { return NativeUsbUtil::readUsbHexData(m_params.path); });
        m_clock = Clock::now();
    }
    if (answer && m_clock - start > m_delays.pcmTimeout) {
        // Too late to count, yet the recorder has kept that copy.
        if (isAcknowledgement(answer.value())) ++m_chunkAcks;
        return engine::Result<std::string>::fail(NativeUsbUtil::kTimeoutError);
    }
    return answer;
}

bool IsolatedTransfer::keptTwice() {
    // A copy went unanswered within its limit, so its answer may still be on
    // the way: read it now rather than as the answer to the next frame.
    m_clock = Clock::now();
    noteLateAnswer(readOn(engine::Result<std::string>::ok(""), m_clock));
    return m_chunkAcks > 1;
}

void IsolatedTransfer::noteLateAnswer(const engine::Result<std::string>& answer) {
    m_clock = Clock::now();
    if (answer && isAcknowledgement(answer.value())) ++m_chunkAcks;
}

void IsolatedTransfer::end() {
    try {
        const usb::Json reply = send72028(transfer::kEnd, "_end");
        if (replyErrCode(reply) == 0 && m_doubledPackets > 0) {
            // The recorder cannot tell a resent chunk from new audio.
            fail(QString("end, %1 packet(s) stored twice on the device, transfer failed").arg(m_doubledPackets));
            updateProject(-1);
        } else if (replyErrCode(reply) == 0 && m_undeliveredPackets > 0) {
            // The recorder keeps the file, but with holes: no finished send.
            fail(QString("end, %1 packet(s) never reached the device, transfer failed").arg(m_undeliveredPackets));
            if (m_garbledSinceAck > 0) m_context.send(RecorderGarbled{});
            updateProject(-1);
        } else if (replyErrCode(reply) == 0) {
            updateProject(2);
        } else {
            fail("end, request rejected! response: " + fromStd(reply.dump()));
            updateProject(-1);
            // An answer without its code could not be read; one with a code
            // other than 0 is the recorder's refusal to keep the file.
            if (replyErrCode(reply))
                m_context.send(RecorderRefusedEnd{});
            else
                m_context.send(RecorderGarbled{});
        }
    } catch (const Unanswered&) {
        // It took every chunk and then fell silent: the file is not closed.
        m_context.send(RecorderSilent{});
    } catch (const BreakOff&) {
    }
    m_end = Clock::now();
}

double IsolatedTransfer::secondsSinceStart() const {
    if (!m_start) return 0;
    return std::chrono::duration<double>(Clock::now() - *m_start).count();
}

double IsolatedTransfer::lossRate(int64_t failed, int64_t packets) {
    return packets > 0 ? static_cast<double>(failed) / static_cast<double>(packets) * 100.0 : 0.0;
}

double IsolatedTransfer::speedKBps(int64_t packets, double seconds) {
    if (packets <= 0 || seconds <= 0) return 0.0;
    return static_cast<double>(packets) * usb::PcmData::kChunkSize / 1024.0 / seconds;
}

void IsolatedTransfer::printSummary() const {
    if (!m_start || !m_end) return;
    const double seconds = std::chrono::duration<double>(*m_end - *m_start).count();
    info("=== Transfer Summary ===");
    info(QString("[Transfer Summary] Total packets: %1").arg(m_packets));
    info(QString("[Transfer Summary] Lost packets: %1").arg(m_failedPackets));
    info(QString("[Transfer Summary] Loss rate: %1 %").arg(lossRate(m_failedPackets, m_packets), 0, 'f', 2));
    info(QString("[Transfer Summary] Duration: %1 s").arg(seconds, 0, 'f', 2));
    info(QString("[Transfer Summary] Speed: %1 KB/s").arg(speedKBps(m_packets, seconds), 0, 'f', 2));
}

void IsolatedTransfer::closeDevice() {
    info("_closeDevice, try close usb port, path: " + fromStd(m_params.path));
    m_context.call([&] { NativeUsbUtil::close(m_params.path); });
}
