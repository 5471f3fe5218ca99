// A stand-in for a test process: starts a child that starts a grandchild
// (both `sleep 600`), prints "<child> <grandchild>" and then, as its
// argument says, waits to be killed ("wait"), aborts ("abort") or returns
// at once ("exit"), leaving both running.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    const pid_t child = ::fork();
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execlp("sleep", "sleep", "600", nullptr);
            ::_exit(127);
        }
        if (::write(fds[1], &grandchild, sizeof grandchild) != sizeof grandchild) ::_exit(2);
        ::execlp("sleep", "sleep", "600", nullptr);
        ::_exit(127);
    }
    pid_t grandchild = 0;
    if (child < 0 || ::read(fds[0], &grandchild, sizeof grandchild) != sizeof grandchild) return 2;
    std::printf("%d %d\n", int(child), int(grandchild));
    std::fflush(stdout);
    if (std::strcmp(argv[1], "abort") == 0) std::abort();
    if (std::strcmp(argv[1], "wait") == 0)
        for (;;) ::pause();
    return 0;
}
