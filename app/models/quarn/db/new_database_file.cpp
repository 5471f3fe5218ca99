#include "app/models/quarn/db/new_database_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quarn {
namespace {

// A build's temporary file is "<target>.new-" and mkstemp's six characters;
// SQLite's companions add one of these.
constexpr const char* kBuildMark = ".new-";
constexpr std::size_t kUniqueLength = 6;
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

std::string errnoText(const std::string& what, const std::string& file, int error) {
    return what + " " + file + ": " + std::strerror(error);
}

void removeWithCompanions(const std::string& file) {
    ::unlink(file.c_str());
    for (const char* suffix : kCompanions) ::unlink((file + suffix).c_str());
}

bool isUniquePart(const std::string& s) {
    if (s.size() != kUniqueLength) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Gives `from` the name `to` unless something has it: 0 or an errno
// (EEXIST when taken). Where the file system has no no-replace rename, a
// hard link is just as exclusive.
int nameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// The new name survives a power cut only once the folder is synced.
Status syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::fail(errnoText("cannot open", folder, errno));
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    return rc == 0 ? Status::ok() : Status::fail(errnoText("cannot sync", folder, error));
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fills and closes the temporary file; it is then a complete WAL file
// with no companion.
Status buildInto(const std::string& temp, const std::function<Status(SqliteDatabase&)>& build,
                 const NewDatabaseSteps& steps) {
    auto opened = SqliteDatabase::open(temp);
    if (!opened) return Status::fail(opened.error());
    std::unique_ptr<SqliteDatabase> db = std::move(opened).value();
    // Nothing reads the file before it has its name, and a crash leaves it
    // to the next start's cleanup: no journal, no syncs while building.
    if (Status fast = db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"); !fast) return fast;
    if (Status built = build(*db); !built) return built;
    if (steps.reached) steps.reached(NewDatabasePoint::Built);
    // Written without a journal too; the connection never opens the WAL,
    // so closing leaves no -wal or -shm beside the file.
    auto mode = db->prepare("PRAGMA journal_mode = WAL");
    if (!mode) return Status::fail(mode.error());
    if (mode.value().step() != SqliteStatement::Step::Row || mode.value().text(0) != "wal")
        return Status::fail("cannot switch " + temp + " to WAL" +
                            (mode.value().error().empty() ? std::string() : ": " + mode.value().error()));
    return Status::ok();
}

// Makes `path` from a temporary file beside it that `fill` makes whole
// (given its name and descriptor); then synced and named as described in
// the header.
Status nameWholeFile(const std::string& path, const std::function<Status(const std::string& temp, int fd)>& fill,
                     const NewDatabaseSteps& steps) {
    std::string temp = path + kBuildMark + std::string(kUniqueLength, 'X');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600, as SqliteDatabase::open wants
    if (fd < 0) return Status::fail(errnoText("cannot create", temp, errno));
    // Held until the file has its name: the mark of a live build that
    // removeStaleBuilds leaves alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return Status::fail(errnoText("cannot lock", temp, error));
    }
    auto fail = [&](Status status) {
        removeWithCompanions(temp);
        ::close(fd);
        return status;
    };
    if (Status filled = fill(temp, fd); !filled) return fail(filled);
    if (::fsync(fd) != 0) return fail(Status::fail(errnoText("cannot sync", temp, errno)));
    if (steps.reached) steps.reached(NewDatabasePoint::Synced);
    const int named = nameNoReplace(temp, path);
    if (named == EEXIST) return fail(Status::ok());  // another start made it: that one is used
    if (named != 0) return fail(Status::fail(errnoText("cannot name", path, named)));
    if (steps.reached) steps.reached(NewDatabasePoint::Named);
    ::close(fd);
    return syncFolder(folderOf(path));
}

}  // namespace

Status createDatabaseFile(const std::string& path, const std::function<Status(SqliteDatabase&)>& build,
                          const NewDatabaseSteps& steps) {
    return nameWholeFile(path, [&](const std::string& temp, int) { return buildInto(temp, build, steps); }, steps);
}

Status createDatabaseFileFrom(const std::string& path, std::span<const unsigned char> image,
                              const NewDatabaseSteps& steps) {
    return nameWholeFile(
        path,
        [&](const std::string& temp, int fd) {
            std::size_t written = 0;
            while (written < image.size()) {
                const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
                if (n < 0 && errno == EINTR) continue;
                // A write of nothing would never end the loop: taken as an I/O error.
                if (n <= 0) return Status::fail(errnoText("cannot write", temp, n < 0 ? errno : EIO));
                written += static_cast<std::size_t>(n);
            }
            if (steps.reached) steps.reached(NewDatabasePoint::Built);
            return Status::ok();
        },
        steps);
}

void removeStaleBuilds(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = nameOf(path) + kBuildMark;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> builds;
    std::vector<std::string> companions;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        if (isUniquePart(rest)) {
            builds.push_back(folder + "/" + name);
            continue;
        }
        for (const char* suffix : kCompanions) {
            if (rest.size() == kUniqueLength + std::strlen(suffix) && isUniquePart(rest.substr(0, kUniqueLength)) &&
                rest.compare(kUniqueLength, std::string::npos, suffix) == 0)
                companions.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    for (const std::string& file : builds) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat info {};
        // A build in progress holds its lock; only a crashed one's is free.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            removeWithCompanions(file);
        ::close(fd);
    }
    for (const std::string& file : companions) {
        const std::string owner = file.substr(0, file.rfind('-'));
        struct stat info {};
        if (::lstat(owner.c_str(), &info) != 0 && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(file.c_str());
    }
}

}  // namespace quarn
