// A server program of the test's own, run as a child process on a free loopback port until the
// holder is destroyed (then it is killed and reaped).
#pragma once

#include <functional>
#include <string>
#include <vector>

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Picks a free loopback port, lets `commandFor(port)` write the config and name the program
    // and its arguments, starts it, and waits until the port accepts. A program that gives up (the
    // port was taken meanwhile) is tried again on another port, three times in all.
    bool Start(const std::function<std::vector<std::string>(int port)>& commandFor);
    int Port() const { return m_port; }

private:
    int m_pid = -1;
    int m_port = 0;
};
