/*
 * Opens a terminal device for exclusive use, configures its line and moves bytes under time
 * limits. open() hands out a SerialPort only after the lock, the exclusive mode and the flush, and
 * the destructor undoes the exclusivity. The descriptor is non-blocking, so the waiting is done in
 * pollFor(), which readSome() calls before reading and writeAll() calls when the output is full.
 * open() leaves the line settings as it finds them, so applyRecorderSettings() has to run before
 * data in the recorder's format can be expected.
 */
#include "runner/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Denied permission counts as Busy, not Failed, so a caller cannot tell it from a port in use
// except by the errno kept beside it.
OpenError classify(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return OpenError::NotFound;
        case EBUSY:
        case EACCES:
        case EPERM:
        case EWOULDBLOCK:
            return OpenError::Busy;
        default:
            return OpenError::Failed;
    }
}

// speed_t values are codes, not rates, so they need a table. Zero means B0, and -1 stands for a
// speed that is not in the table.
int baudOf(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        case B0:
            return 0;
        default:
            return -1;
    }
}

// Has three kinds of result: negative when poll fails, 0 when the time runs out, otherwise the
// ready bits. Those bits can be POLLHUP or POLLERR without the requested event, so a positive
// result does not promise data.
int pollFor(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return rc;
    return p.revents;
}

}  // namespace

SerialPort::Opened SerialPort::open(const std::string& path) {
    Opened result;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.errorCode = errno;
        result.error = classify(errno);
        return result;
    }
    // The error number is passed by value, so it is taken before close() can overwrite errno.
    auto fail = [&](int err, OpenError kind) {
        ::close(fd);
        result.errorCode = err;
        result.error = kind;
        return std::move(result);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return fail(ENOTTY, OpenError::Failed);
    // flock holds against every other opener, root included; TIOCEXCL adds the
    // terminal's own exclusivity for openers that do not lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno, OpenError::Busy);
    // A character device that is not a terminal passes the checks above and is turned away here
    // with ENOTTY.
    if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno, errno == ENOTTY ? OpenError::Failed : classify(errno));
    // A fresh open starts with empty buffers, whatever an earlier user left.
    ::tcflush(fd, TCIOFLUSH);
    // The constructor is private, so std::make_unique could not call it.
    result.port.reset(new SerialPort(fd));
    return result;
}

SerialPort::~SerialPort() {
    if (m_fd < 0) return;
    // Exclusivity outlives the descriptor on a terminal that someone else
    // keeps open, so it is released explicitly.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
}

std::optional<LineSettings> SerialPort::settings() const {
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return std::nullopt;
    LineSettings s;
    s.baudRate = baudOf(cfgetospeed(&t));
    // The byte size is a field of several bits, so it is compared under its mask rather than
    // tested as a flag.
    switch (t.c_cflag & CSIZE) {
        case CS5:
            s.byteSize = 5;
            break;
        case CS6:
            s.byteSize = 6;
            break;
        case CS7:
            s.byteSize = 7;
            break;
        default:
            s.byteSize = 8;
            break;
    }
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    s.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0;
    s.raw = (t.c_lflag & ICANON) ? 0 : 1;
    s.ctsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    s.softFlow = (t.c_iflag & (IXON | IXOFF)) ? 1 : 0;
    int lines = 0;
    // If the query fails, dtr and rts keep their -1.
    if (::ioctl(m_fd, TIOCMGET, &lines) == 0) {
        s.dtr = (lines & TIOCM_DTR) ? 1 : 0;
        s.rts = (lines & TIOCM_RTS) ? 1 : 0;
    }
    return s;
}

// Starts from the current settings and changes the fields it needs, so the rest of the termios
// state carries over.
bool SerialPort::applyRecorderSettings(int& errorCode) {
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) {
        errorCode = errno;
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    // The size field is cleared before CS8 is set, since OR alone would mix it with the old size.
    // CLOCAL then makes the line ignore carrier, and CREAD enables the receiver.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero, read() returns at once with whatever is there, possibly nothing. The
    // waiting belongs to poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0) {
        errorCode = errno;
        return false;
    }
    // A pseudo-terminal has no modem lines; that is not a failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIS, &lines);
    return true;
}

void SerialPort::purge() { ::tcflush(m_fd, TCIOFLUSH); }

bool SerialPort::readSome(std::vector<uint8_t>& out, size_t max, std::chrono::milliseconds wait) {
    out.clear();
    const int events = pollFor(m_fd, POLLIN, wait);
    if (events < 0) return false;
    // A timeout is a success with an empty buffer, so callers must look at the size of `out` to
    // learn whether anything came.
    if (events == 0) return true;
    out.resize(max);
    ssize_t n;
    do {
        n = ::read(m_fd, out.data(), max);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        out.clear();
        return errno == EAGAIN;
    }
    out.resize(static_cast<size_t>(n));
    // POLLHUP with nothing left to read: the device went away.
    return !(n == 0 && (events & (POLLHUP | POLLERR)));
}

// Tries to write first and waits only when the device accepts no more. If 64 of 100 bytes are
// taken, the next write offers the remaining 36. The deadline covers the whole transfer rather
// than each wait, and `written` stays correct on a timeout or failure, so the caller knows how
// much was accepted.
WriteOutcome SerialPort::writeAll(const uint8_t* data, size_t size, std::chrono::milliseconds deadline) {
    WriteOutcome outcome;
    const auto end = Clock::now() + deadline;
    while (outcome.written < size) {
        const ssize_t n = ::write(m_fd, data + outcome.written, size - outcome.written);
        if (n > 0) {
            outcome.written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) {
            outcome.errorCode = n == 0 ? EIO : errno;
            outcome.status = WriteStatus::Failed;
            return outcome;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // A negative poll result is not a timeout: the loop goes back to write(), and the deadline
        // still bounds the retries.
        if (left.count() <= 0 || pollFor(m_fd, POLLOUT, left) == 0) {
            outcome.status = WriteStatus::TimedOut;
            return outcome;
        }
    }
    outcome.status = WriteStatus::Done;
    return outcome;
}

}  // namespace serial
