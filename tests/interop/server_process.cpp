/*
 * Launches a server as a child process and holds it until destruction. Each attempt picks a port,
 * lets the caller build the command for it, forks, and then polls by connecting until the port
 * accepts, the child exits or ten seconds pass. m_pid is set only on success; a failed attempt
 * reaps its own child.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Binding to port 0 makes the system choose, and getsockname tells which it chose. The port is
// free again once the socket closes, so another process may take it before the server does.
// Returns 0 on failure.
int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}

bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(s);
    return ok;
}

// The blocking wait after SIGKILL reaps the child, so no zombie is left.
void Stop(int pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

ServerProcess::~ServerProcess() {
    if (m_pid > 0) Stop(m_pid);
}

bool ServerProcess::Start(const std::function<std::vector<std::string>(int port)>& commandFor) {
    for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
        m_port = FreeLoopbackPort();
        std::vector<std::string> command = commandFor(m_port);
        if (command.empty()) return false;
        std::vector<char*> argv;
        // These pointers lead into the strings of command, which has to stay unchanged until the
        // fork.
        for (std::string& arg : command) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv(argv[0], argv.data());
            // _exit skips the exit handlers and stdio buffers copied from the test process; the
            // parent sees the exit and tries another port.
            _exit(127);
        }
        if (pid < 0) break;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(m_port)) {
                m_pid = pid;
                return true;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up (e.g. the port was taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid <= 0) {
            int status = 0;
            // A child that exited was already reaped in the loop, so this gives -1; 0 means it
            // still runs past the deadline and must be stopped.
            if (waitpid(pid, &status, WNOHANG) == 0) Stop(pid);
        }
    }
    return false;
}
