#include "console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zrget::console {
namespace {

// Written by the signal handler: a lock-free atomic is async-signal-safe.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Bytes read but not yet returned, since one read may bring half a line or several lines.
std::string g_pendingInput;
bool g_inputClosed = false;

extern "C" void OnInterrupt(int number) {
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
// process.
void Prepare() { signal(SIGPIPE, SIG_IGN); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

size_t TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void WatchInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    // A terminal closing (SIGHUP) or a service manager stopping the run (SIGTERM) is handled like
    // Ctrl-C: every download reports stopped and the files are left consistent.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

bool Interrupted() { return g_signal.load() != 0; }
int InterruptSignal() { return g_signal.load(); }

std::optional<std::string> PollLine() {
    while (!g_inputClosed) {
        const size_t newline = g_pendingInput.find('\n');
        if (newline != std::string::npos) {
            std::string line = g_pendingInput.substr(0, newline);
            g_pendingInput.erase(0, newline + 1);
            return line;
        }
        // A background job would be stopped (SIGTTIN) by reading its controlling terminal.
        const pid_t foreground = tcgetpgrp(STDIN_FILENO);
        // For a pipe or file tcgetpgrp gives -1, and reading goes ahead.
        if (foreground != -1 && foreground != getpgrp()) return std::nullopt;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) != 1) return std::nullopt;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            g_inputClosed = true;
            break;
        }
        g_pendingInput.append(buffer, static_cast<size_t>(n));
    }
    return std::nullopt;
}

void SleepMs(unsigned ms) {
    timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts nanosleep short and leaves the remainder in delay, so the loop sleeps out the
    // rest; 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

bool HasEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr && *value != '\0';
}

void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace zrget::console
