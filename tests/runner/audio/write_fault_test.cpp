// The recording files when the disk lets them down: a full file system, the
// process's file size limit and a failing device, each in a child process
// (its own mount or limit), and a writer killed in the middle of a recording.
// Afterwards each file must describe what it holds and say why it stopped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "runner/audio/opus_util.h"
#include "runner/audio/wav_reader.h"
#include "runner/audio/wav_writer.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/killed_child.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;

namespace {

enum class WriteFaultKind { FullDisk, SizeLimit, FailingDevice };

// Where the files of the child's first (and only) writer stop: the size limit
// and the failing device take exactly this many bytes; an odd count leaves a
// partial sample frame behind.
constexpr uint64_t kFaultLimitBytes = 44 + 32000 + 1001;
constexpr int kFaultSkipped = 77;

struct WriteFaultCase {
    const char* name;
    WriteFaultKind kind;
    WriteFailure failure;
    const char* message;
};
void PrintTo(const WriteFaultCase& c, std::ostream* os) { *os << c.name; }

// What the child reports back through a pipe.
struct FaultOutcome {
    WavCloseResult closed;
    uint64_t accepted = 0;          // chunks or records the writer took
    bool refusedAfterStop = false;  // a write after the failure answered false
    bool stoppedInTime = false;     // the failure came before the child gave up
    char message[128] = {};
};

// Writes that pass kFaultLimitBytes through and then fail as a broken disk does.
FileWriteCalls failingDevice() {
    auto written = std::make_shared<uint64_t>(0);
    FileWriteCalls calls;
    calls.write = [written](int fd, const void* data, size_t size) -> ssize_t {
        const uint64_t room = kFaultLimitBytes > *written ? kFaultLimitBytes - *written : 0;
        if (room == 0) {
            errno = EIO;
            return -1;
        }
        const ssize_t n = ::write(fd, data, std::min<uint64_t>(size, room));
        if (n > 0) *written += uint64_t(n);
        return n;
    };
    return calls;
}

// A private tmpfs of 64 KiB over `folder`, seen by this process only.
bool mountSmallDisk(const std::string& folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not root: a user namespace of our own may mount.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("none", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// Runs `body` in a child whose files fail as `kind` says; the body writes
// `name` into the folder it is given, which the child copies to `out`.
// Empty when the child could not set the fault up.
std::optional<FaultOutcome> runFaulted(
    WriteFaultKind kind, const TestDir& dir, const std::string& name, const std::string& out,
    const std::function<FaultOutcome(const std::string&, const FileWriteCalls&)>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    const std::string small = dir.file("small");
    fs::create_directories(small);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string folder = dir.path.string();
        FileWriteCalls calls;
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        if (kind == WriteFaultKind::FullDisk) {
            if (!mountSmallDisk(small)) ::_exit(kFaultSkipped);
            folder = small;
        } else if (kind == WriteFaultKind::SizeLimit) {
            ignoreFileSizeSignal();
            rlimit lowered = limit;
            lowered.rlim_cur = kFaultLimitBytes;
            if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) ::_exit(kFaultSkipped);
        } else {
            calls = failingDevice();
        }
        const FaultOutcome outcome = body(folder, calls);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::error_code ignored;
        fs::copy_file(fs::path(folder) / name, out, fs::copy_options::overwrite_existing, ignored);
        const bool sent = ::write(pipeFds[1], &outcome, sizeof outcome) == ssize_t(sizeof outcome);
        ::_exit(sent && !ignored ? 0 : 1);
    }
    ::close(pipeFds[1]);
    FaultOutcome outcome;
    const bool read = ::read(pipeFds[0], &outcome, sizeof outcome) == ssize_t(sizeof outcome);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kFaultSkipped) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    if (!read) return FaultOutcome{};
    return outcome;
}

void keepMessage(FaultOutcome& outcome, const std::string& message) {
    std::strncpy(outcome.message, message.c_str(), sizeof outcome.message - 1);
}

// Sample i of the recordings below, so the file's content can be checked.
int16_t faultSample(size_t i) { return int16_t((i * 37) % 20000 - 10000); }

// The writer met the failure, refused to go on, and kept the reason.
void expectStoppedAsTheCaseSays(const FaultOutcome& outcome, const WriteFaultCase& c) {
    EXPECT_TRUE(outcome.stoppedInTime) << "no failure within the bytes written";
    EXPECT_TRUE(outcome.refusedAfterStop);
    EXPECT_EQ(outcome.closed.failure, c.failure);
    EXPECT_STREQ(outcome.message, c.message);
}

class WriteFaultTest : public ::testing::TestWithParam<WriteFaultCase> {
protected:
    TestDir dir{"sv_fault"};
};

TEST_P(WriteFaultTest, WavKeepsWhatIsOnDiskWithAHeaderThatSaysSo) {
    const WriteFaultCase& c = GetParam();
    const std::string out = dir.file("out.wav");
    const auto outcome =
        runFaulted(c.kind, dir, "rec.wav", out, [](const std::string& folder, const FileWriteCalls& calls) {
            FaultOutcome o;
            WavWriter writer(calls);
            if (!writer.open(folder + "/rec.wav", 16000, 1, 16)) return o;
            std::vector<int16_t> chunk(640);
            for (size_t n = 0; n < 25 * 30; ++n) {  // 30 s at most
                for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = faultSample(n * 640 + i);
                if (!writer.write(chunk)) {
                    o.stoppedInTime = true;
                    break;
                }
                ++o.accepted;
            }
            o.refusedAfterStop = !writer.write(chunk);
            keepMessage(o, writer.failureMessage());
            o.closed = writer.close();
            return o;
        });
    if (!outcome) GTEST_SKIP() << "no private mount or file size limit for this process";
    expectStoppedAsTheCaseSays(*outcome, c);

    const auto bytes = readFileBytes(out);
    ASSERT_GT(bytes.size(), 44u + 32000) << "the audio before the failure is kept";
    const size_t data = bytes.size() - 44;
    EXPECT_EQ(data % 2, 0u) << "no partial sample at the end";
    EXPECT_EQ(readU32le(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(readU32le(bytes, 40), data);
    EXPECT_EQ(outcome->closed.success, 0) << "the header describes the file";
    EXPECT_EQ(outcome->closed.size, int32_t(bytes.size()));
    EXPECT_EQ(outcome->closed.duration, int32_t(data / 32000 * 1000));
    EXPECT_GE(data, outcome->accepted * 1280) << "every chunk answered true is on disk";
    if (c.kind != WriteFaultKind::FullDisk) {
        EXPECT_EQ(data, kFaultLimitBytes - 44 - 1);
    }
    const auto samples = wavSamples(out);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], faultSample(i)) << "sample " << i;
    }
}

TEST_P(WriteFaultTest, OpusFileEndsWithItsLastWholeRecord) {
    const WriteFaultCase& c = GetParam();
    const std::string out = dir.file("out.opus");
    // Records of varying length, none a divisor of the fault's byte count.
    auto record = [](uint64_t n) { return framePacket(std::vector<uint8_t>(97 + (n * 13) % 300, uint8_t(n))); };
    const auto outcome =
        runFaulted(c.kind, dir, "rec.opus", out, [&record](const std::string& folder, const FileWriteCalls& calls) {
            FaultOutcome o;
            OpusUtil opus(calls);
            if (!opus.open(folder + "/rec.opus")) return o;
            for (uint64_t n = 0; n < 2000; ++n) {
                if (!opus.write(record(n))) {
                    o.stoppedInTime = true;
                    break;
                }
                ++o.accepted;
            }
            o.refusedAfterStop = !opus.write(record(0));
            keepMessage(o, opus.failureMessage());
            o.closed.failure = opus.failure();
            return o;
        });
    if (!outcome) GTEST_SKIP() << "no private mount or file size limit for this process";
    expectStoppedAsTheCaseSays(*outcome, c);

    const auto records = opusRecords(out);
    ASSERT_EQ(records.size(), outcome->accepted) << "every record taken, whole, and nothing of the failed one";
    for (size_t n = 0; n < records.size(); ++n) {
        ASSERT_EQ(records[n], record(n)) << "record " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaultTest,
                         ::testing::Values(WriteFaultCase{"FullDisk", WriteFaultKind::FullDisk, WriteFailure::DiskFull,
                                                          "No space left on device"},
                                           WriteFaultCase{"SizeLimit", WriteFaultKind::SizeLimit,
                                                          WriteFailure::FileTooLarge, "File too large"},
                                           WriteFaultCase{"FailingDevice", WriteFaultKind::FailingDevice,
                                                          WriteFailure::IoError, "Input/output error"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFaultCodeTest, NamesEachReason) {
    EXPECT_EQ(writeFailureFor(ENOSPC), WriteFailure::DiskFull);
    EXPECT_EQ(writeFailureFor(EFBIG), WriteFailure::FileTooLarge);
    EXPECT_EQ(writeFailureFor(EIO), WriteFailure::IoError);
    EXPECT_EQ(writeFailureFor(EBADF), WriteFailure::IoError);
    EXPECT_STREQ(writeFailureCode(WriteFailure::DiskFull), "disk_full");
    EXPECT_STREQ(writeFailureCode(WriteFailure::FileTooLarge), "file_too_large");
    EXPECT_STREQ(writeFailureCode(WriteFailure::IoError), "io_error");
}

class WavHeaderFaultTest : public ::testing::Test {
protected:
    TestDir dir{"sv_header_fault"};
};

TEST_F(WavHeaderFaultTest, AHeaderThatCannotBeWrittenIsNeverASuccess) {
    // /dev/full takes no byte: not even the header at open.
    WavWriter full;
    EXPECT_FALSE(full.open("/dev/full", 16000, 1, 16));
    EXPECT_FALSE(full.write(std::vector<int16_t>(640)));
    const WavCloseResult fullClosed = full.close();
    EXPECT_EQ(fullClosed.success, -1);
    EXPECT_EQ(fullClosed.duration, 0);
    EXPECT_EQ(fullClosed.failure, WriteFailure::DiskFull);

    // Samples are taken, but the sizes never reach the header.
    FileWriteCalls calls;
    calls.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    WavWriter writer(calls);
    ASSERT_TRUE(writer.open(dir.file("h.wav"), 16000, 1, 16));
    EXPECT_TRUE(writer.write(std::vector<int16_t>(640)));
    const WavCloseResult closed = writer.close();
    EXPECT_EQ(closed.success, -1);
    EXPECT_EQ(closed.duration, 0);
    EXPECT_EQ(closed.failure, WriteFailure::IoError);
    EXPECT_EQ(closed.size, int32_t(fs::file_size(dir.file("h.wav"))));
}

// Signals `ready` once `seconds` of audio have gone through the writer, then waits to be killed.
[[noreturn]] void crashWriterChild(const std::string& path, double seconds, int ready) {
    WavWriter writer;
    if (!writer.open(path, 16000, 1, 16)) ::_exit(1);
    const std::vector<int16_t> chunk(640, 1234);
    for (size_t n = 0; n < size_t(seconds * 25); ++n) writer.write(chunk);
    const char c = 1;
    [[maybe_unused]] const auto sent = ::write(ready, &c, 1);
    for (;;) ::pause();
}

TEST_F(WavHeaderFaultTest, AWriterKilledMidRecordingLeavesAtMostASecondUncounted) {
    const std::string path = dir.file("crash.wav");
    for (const double seconds : {0.5, 3.48, 4.0}) {
        ASSERT_NO_FATAL_FAILURE(killWhenReady([&](int ready) { crashWriterChild(path, seconds, ready); }));

        const auto bytes = readFileBytes(path);
        const double written = double(bytes.size() - 44) / 32000;
        EXPECT_NEAR(written, seconds, 0.04);
        const uint32_t stated = readU32le(bytes, 40);
        EXPECT_EQ(readU32le(bytes, 4), 36 + stated);
        EXPECT_LE(stated, bytes.size() - 44);
        EXPECT_GT(double(stated) / 32000, written - 1.0) << seconds << " s: the header lags at most a second";
        EXPECT_NEAR(double(getWavDuration(path)) / 1000, written, 1.0);
    }
}

}  // namespace
