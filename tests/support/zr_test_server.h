// Reaching the scripted test server (tests/server/) from a test: its URL, unique tokens that group
// one test's requests, the server's log of those requests, and the server's body pattern.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One request as the server received it.
struct LoggedRequest {
    int connection = 0;  // the server numbers its TCP connections from 1
    std::string line;    // request line, e.g. "GET /t/x/a HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string raw;  // the head's bytes as they arrived, its blank line included

    // The first header of that name (case-insensitive), or "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// The port the fixture's server listens on (0 when the state file cannot be read).
int ZrServerPort();

// "http://127.0.0.1:<port>" followed by path, e.g. ZrServerUrl("/t/tok/a?status=404").
std::wstring ZrServerUrl(const std::string& path);
std::string ZrServerUrlA(const std::string& path);

// A token unique to this call (across processes), for paths /t/<token>/...
std::string ZrUniqueToken();

// Every request logged under the token so far, in arrival order.
std::vector<LoggedRequest> ZrServerLog(const std::string& token);

// Byte i of every resource the server generates is i mod 251.
unsigned char ZrBodyByte(std::size_t index);
// The index of the first byte of data[0..size) that differs from the pattern starting at
// `first`, or size when all match.
std::size_t ZrBodyMismatch(const void* data, std::size_t size, std::size_t first);
