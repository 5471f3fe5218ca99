#pragma once
// One file of a recording, written through a plain descriptor: every append
// and positioned write goes straight to the kernel (nothing waits in a user
// buffer, so a crash of this process loses none of it), is retried after a
// short write or an interruption, and is checked. The first failure is kept
// with its errno; later calls still run, so the owner decides what to do
// next. Blocking file I/O on the calling thread; not thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Why a recording file stopped growing. The codes travel to the component.
enum class WriteFailure { None, DiskFull, FileTooLarge, IoError };
WriteFailure writeFailureFor(int err);
// "disk_full", "file_too_large", "io_error"; "" for None.
const char* writeFailureCode(WriteFailure failure);

// The system calls that put bytes into the file. Tests replace them to fail
// the way a broken disk does, which no real file here can be made to do.
struct FileWriteCalls {
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)> pwrite;
};

class RecordFile {
public:
    explicit RecordFile(FileWriteCalls calls = {});
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Creates or truncates the file. False when it cannot be created; that is
    // not a write failure and leaves failure() as it was.
    bool create(const std::string& path);
    // Writes all bytes at the end and answers how many reached the file; fewer
    // than asked means a failure was recorded.
    size_t append(std::span<const uint8_t> bytes);
    bool writeAt(uint64_t offset, std::span<const uint8_t> bytes);
    bool truncate(uint64_t size);
    // The file's size as the file system has it, or -1 (recorded as a failure).
    int64_t sizeOnDisk();
    // Closes the descriptor; false when closing reported an error (recorded).
    bool close();

    bool isOpen() const { return m_fd >= 0; }
    WriteFailure failure() const { return m_failure; }
    // The system's text for the first failure, e.g. "No space left on device".
    std::string failureMessage() const;

private:
    void fail(int err);

    FileWriteCalls m_calls;
    int m_fd = -1;
    WriteFailure m_failure = WriteFailure::None;
    int m_failureErrno = 0;
};

// A file that reaches the process's file size limit would otherwise kill the
// host with SIGXFSZ; ignored, the write fails with EFBIG and the recording
// keeps what it has. Call once at start, before any thread.
void ignoreFileSizeSignal();
