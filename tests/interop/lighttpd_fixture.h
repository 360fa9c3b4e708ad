// A lighttpd of the test's own: a temporary folder with its config, document root and logs,
// listening on a free loopback port; started as a child process and killed at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server_process.h"

class LighttpdServer {
public:
    LighttpdServer();
    ~LighttpdServer();
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    // Starts lighttpd serving Root() (files written by the caller before Start) and waits until
    // it accepts connections. False (with a reason in Error()) when it does not come up.
    bool Start();
    const std::string& Error() const { return m_error; }
    int Port() const { return m_process ? m_process->Port() : 0; }
    std::wstring Url(const std::string& path) const;
    std::filesystem::path Root() const { return m_dir / "www"; }

    // One access-log entry: status, request line, Range.
    struct Access {
        int status;
        std::string request;
        std::string range;
    };
    // Entries are written once the answer has gone out: waits up to a few seconds for at least
    // `expected` of them, then returns what is there.
    std::vector<Access> AccessLog(std::size_t expected) const;

private:
    std::vector<Access> ReadAccessLog() const;

    std::filesystem::path m_dir;
    std::unique_ptr<ServerProcess> m_process;
    std::string m_error;
};
