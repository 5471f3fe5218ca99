#include "runner/audio/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Puts all bytes through `once` (one system call, given the progress so
// far), going on after short writes and interruptions. Answers the errno
// that stopped it, or 0.
template <typename WriteOnce>
int writeFully(std::span<const uint8_t> bytes, size_t& done, WriteOnce once) {
    while (done < bytes.size()) {
        const ssize_t n = once(bytes.data() + done, bytes.size() - done, done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of nothing without an error cannot make progress either.
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

}  // namespace

WriteFailure writeFailureFor(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return WriteFailure::DiskFull;
        case EFBIG:
            return WriteFailure::FileTooLarge;
        default:
            return WriteFailure::IoError;
    }
}

const char* writeFailureCode(WriteFailure failure) {
    switch (failure) {
        case WriteFailure::None:
            return "";
        case WriteFailure::DiskFull:
            return "disk_full";
        case WriteFailure::FileTooLarge:
            return "file_too_large";
        case WriteFailure::IoError:
            return "io_error";
    }
    return "io_error";
}

RecordFile::RecordFile(FileWriteCalls calls) : m_calls(std::move(calls)) {
    if (!m_calls.write) m_calls.write = ::write;
    if (!m_calls.pwrite) m_calls.pwrite = ::pwrite;
}

RecordFile::~RecordFile() { close(); }

bool RecordFile::create(const std::string& path) {
    close();
    m_failure = WriteFailure::None;
    m_failureErrno = 0;
    // The same mode as fopen's "wb+": read and write, created or truncated.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

size_t RecordFile::append(std::span<const uint8_t> bytes) {
    if (m_fd < 0) return 0;
    size_t done = 0;
    const int err = writeFully(
        bytes, done, [this](const uint8_t* data, size_t size, size_t) { return m_calls.write(m_fd, data, size); });
    if (err != 0) fail(err);
    return done;
}

bool RecordFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (m_fd < 0) return false;
    size_t done = 0;
    const int err = writeFully(bytes, done, [this, offset](const uint8_t* data, size_t size, size_t at) {
        return m_calls.pwrite(m_fd, data, size, off_t(offset + at));
    });
    if (err != 0) fail(err);
    return err == 0;
}

bool RecordFile::truncate(uint64_t size) {
    if (m_fd < 0) return false;
    while (::ftruncate(m_fd, off_t(size)) != 0) {
        if (errno == EINTR) continue;
        fail(errno);
        return false;
    }
    return true;
}

int64_t RecordFile::sizeOnDisk() {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        fail(errno);
        return -1;
    }
    return int64_t(st.st_size);
}

bool RecordFile::close() {
    if (m_fd < 0) return true;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    const int rc = ::close(m_fd);
    const int err = errno;
    m_fd = -1;
    if (rc == 0 || err == EINTR) return true;
    fail(err);
    return false;
}

std::string RecordFile::failureMessage() const {
    if (m_failure == WriteFailure::None) return {};
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(m_failureErrno, buffer, sizeof buffer);
}

void RecordFile::fail(int err) {
    if (m_failure != WriteFailure::None) return;
    m_failure = writeFailureFor(err);
    m_failureErrno = err;
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }
