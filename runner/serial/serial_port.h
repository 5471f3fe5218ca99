#pragma once
// One serial port opened exclusively with termios: the Linux side of the
// recorder's line. Every call blocks its caller, but never without a deadline:
// reads and writes take an explicit wait in milliseconds. Not thread-safe;
// the owner (UsbFactory, under its port lock) serialises use.
// Failures are values: an OpenError, false, or a WriteStatus.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace serial {

enum class OpenError { None, NotFound, Busy, Failed };

// The port's line as termios reports it, for the log.
struct LineSettings {
    int baudRate = 0;
    int byteSize = 0;
    int stopBits = 0;
    int parity = 0;  // 0 none, 1 odd, 2 even
    int dtr = -1;    // -1 when the device has no modem lines (a pseudo-terminal)
    int rts = -1;
    int raw = 0;
    int ctsFlow = 0;
    int softFlow = 0;
};

enum class WriteStatus { Done, TimedOut, Failed };

struct WriteOutcome {
    WriteStatus status = WriteStatus::Failed;
    size_t written = 0;
    int errorCode = 0;  // errno of a failed write
};

class SerialPort {
public:
    struct Opened {
        std::unique_ptr<SerialPort> port;  // null on failure
        OpenError error = OpenError::None;
        int errorCode = 0;  // errno
    };

    // Opens read-write, non-blocking, close-on-exec, without becoming the
    // controlling terminal, and takes it exclusively (flock, then TIOCEXCL).
    // A port held by anyone else is Busy. Buffers start empty.
    static Opened open(const std::string& path);

    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    std::optional<LineSettings> settings() const;
    // Raw 8N1 at 115200, no flow control, DTR and RTS on where the device has
    // them. False (errno in `errorCode`) when termios refuses.
    bool applyRecorderSettings(int& errorCode);

    // Discards input not yet read and output not yet sent.
    void purge();
    // Waits at most `wait` for input, then reads what is there (at most max).
    // False on a read error (also a hung-up line).
    bool readSome(std::vector<uint8_t>& out, size_t max, std::chrono::milliseconds wait);
    // Writes everything before `deadline` passes.
    WriteOutcome writeAll(const uint8_t* data, size_t size, std::chrono::milliseconds deadline);

    int fd() const { return m_fd; }

private:
    explicit SerialPort(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace serial
