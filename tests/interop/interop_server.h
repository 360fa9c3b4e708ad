// A server program no one here wrote, run for one test: a temporary folder with its config,
// document root (www/) and logs, listening on a free loopback port from Start until the end.
// Each server says only how its config reads, how it is started and what leads its log lines.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "server_process.h"

class InteropServer {
public:
    InteropServer(const InteropServer&) = delete;
    InteropServer& operator=(const InteropServer&) = delete;

    // Starts the server on Root() (files written by the caller before Start) and waits until it
    // accepts connections. False (with a reason in Error()) when it does not come up.
    bool Start();
    const std::string& Error() const { return m_error; }
    int Port() const { return m_process ? m_process->Port() : 0; }
    std::wstring Url(const std::string& path) const;
    std::filesystem::path Root() const { return m_dir / "www"; }

    // One access-log entry: the connection's serial number (where the server logs one), status,
    // request line, Range.
    struct Access {
        long connection;
        int status;
        std::string request;
        std::string range;
    };
    // A server writes an entry after it has sent the answer, so a client can be done first:
    // waits up to a few seconds for at least `expected` entries, then returns what is there.
    std::vector<Access> AccessLog(std::size_t expected) const;

protected:
    // `name` names the folder, the config file and the server in Error().
    explicit InteropServer(const std::string& name);
    virtual ~InteropServer();

    const std::filesystem::path& Dir() const { return m_dir; }

private:
    // The config for `port`; it logs to Dir()/access.log and Dir()/error.log, each access-log
    // line ending in the quoted request line and the quoted Range header.
    virtual std::string Config(int port) const = 0;
    // The program and its arguments, given the config file.
    virtual std::vector<std::string> Command(const std::filesystem::path& config) const = 0;
    // Reads the fields that stand before the quoted ones on a log line.
    virtual void ReadLeadingFields(std::istream& fields, Access& entry) const = 0;

    std::vector<Access> ReadAccessLog() const;

    std::string m_name;
    std::filesystem::path m_dir;
    std::unique_ptr<ServerProcess> m_process;
    std::string m_error;
};
