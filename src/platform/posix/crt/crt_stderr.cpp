// Standard error for the library's own lines (its trace): one write(2) per call, and a reader
// that has gone away costs the write, never the process (no SIGPIPE reaches it).

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "posix/win32/win32_crt.h"

extern "C" {

void ZRPlatformWriteStandardError(const char* data, std::size_t size) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    // SIGPIPE from write() goes to the writing thread: blocked here, it stays pending on it.
    if (pthread_sigmask(SIG_BLOCK, &pipe, &old) != 0) return;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    bool broken = false;
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    // Only the signal this write raised is taken back; one the thread had already stays.
    if (broken && !pendingBefore) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // extern "C"
