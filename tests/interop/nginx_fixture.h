// An nginx of the test's own: a temporary prefix with its config, document root and logs,
// listening on a free loopback port; started as a child process and killed at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server_process.h"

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
    int Port() const { return m_process ? m_process->Port() : 0; }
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
    // nginx writes an entry after it has sent the answer, so a client can be done first: waits
    // up to a few seconds for at least `expected` entries, then returns what is there.
    std::vector<Access> AccessLog(std::size_t expected) const;

private:
    std::vector<Access> ReadAccessLog() const;

    std::filesystem::path m_dir;
    std::unique_ptr<ServerProcess> m_process;
    std::string m_error;
};
