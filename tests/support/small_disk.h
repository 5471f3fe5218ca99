#pragma once
// A real, small and full file system for the writers' tests: a tmpfs over a
// folder in a mount namespace of the calling thread's own (the test's main
// thread, where the component's file work runs), and a filler file that
// takes every byte left. Needs root (CAP_SYS_ADMIN); without it mount()
// answers false and the test skips.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

class SmallDisk {
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (!m_folder.empty()) ::umount2(m_folder.c_str(), MNT_DETACH);
    }

    // A tmpfs of `kib` KiB over the existing folder `folder`.
    bool mount(const std::string& folder, int kib) {
        if (!privateNamespace()) return false;
        const std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        m_folder = folder;
        return true;
    }

    // Takes every byte left with a file of its own; true once a write met
    // ENOSPC.
    bool fill() {
        const std::string path = m_folder + "/.filler";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> block(4096, 'f');
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n < 0) {
                full = errno == ENOSPC;
                break;
            }
            // A short write is the last page there was; the next one says so.
        }
        ::close(fd);
        return full;
    }
    // Gives the filler's bytes back.
    void free() { ::unlink((m_folder + "/.filler").c_str()); }

private:
    // Once per process: the mounts of this thread are its own and go away
    // with it.
    static bool privateNamespace() {
        static const bool made =
            ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return made;
    }

    std::string m_folder;
};
