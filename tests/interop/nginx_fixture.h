// An nginx of the test's own: a temporary prefix with its config, document root and logs,
// listening on a free loopback port; started as a child process and killed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class NginxServer {
public:
    // Starts nginx serving `root` (files written by the caller before Start) and waits until
    // it accepts connections. False (with a reason in Error()) when it does not come up.
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Start();
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    std::wstring Url(const std::string& path) const;
    std::filesystem::path Root() const { return m_dir / "www"; }
    std::filesystem::path Dir() const { return m_dir; }

    // One access-log entry: nginx's connection serial number, status, request line, Range.
    struct Access {
        long connection;
        int status;
        std::string request;
        std::string range;
    };
    std::vector<Access> AccessLog() const;

private:
    std::filesystem::path m_dir;
    int m_port;
    int m_pid;
    std::string m_error;
};
