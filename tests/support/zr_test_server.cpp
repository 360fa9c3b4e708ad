#include "zr_test_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace {

std::string StateFile() { return ZR_SERVER_STATE_FILE; }

std::string LogDir() {
    std::string state = StateFile();
    // Keeps the directory with its slash. Without a slash npos + 1 wraps to 0, which leaves the
    // relative path "logs/".
    return state.substr(0, state.find_last_of('/') + 1) + "logs/";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Undoes the server's log escaping (\xNN for bytes outside printable ASCII, and backslash).
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A full escape takes four characters, so \x41 becomes 'A'. A shorter rest is copied as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// An empty value looks the same as a missing header; HasHeader tells them apart.
std::string LoggedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (EqualNoCase(key, name)) return value;
    return "";
}

bool LoggedRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return EqualNoCase(h.first, name); });
}

int ZrServerPort() {
    // Read once per process, and a failed read is kept as 0 too, so the server must be up before
    // the first call.
    static const int port = [] {
        std::string state = ReadFile(StateFile());
        std::size_t at = state.find("\"port\"");
        if (at == std::string::npos) return 0;
        at = state.find(':', at);
        return at == std::string::npos ? 0 : std::atoi(state.c_str() + at + 1);
    }();
    return port;
}

std::string ZrServerUrlA(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(ZrServerPort()) + path;
}

std::wstring ZrServerUrl(const std::string& path) {
    std::string url = ZrServerUrlA(path);
    // Widens byte by byte, which is right only for ASCII paths.
    return std::wstring(url.begin(), url.end());
}

std::string ZrUniqueToken() {
    // The counter separates calls within a process, the random seed separates processes.
    static std::atomic<unsigned> counter{0};
    static const unsigned long long seed = [] {
        std::random_device device;
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return (static_cast<unsigned long long>(device()) << 32) ^ device() ^
               static_cast<unsigned long long>(now);
    }();
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%u", seed, counter.fetch_add(1));
    return text;
}

std::vector<LoggedRequest> ZrServerLog(const std::string& token) {
    std::vector<LoggedRequest> requests;
    std::istringstream in(ReadFile(LogDir() + token + ".log"));
    std::string line;
    LoggedRequest current;
    while (std::getline(in, line)) {
        if (line.rfind("conn ", 0) == 0) {
            current = LoggedRequest{};
            current.connection = std::atoi(line.c_str() + 5);
        } else if (line.rfind("line ", 0) == 0) {
            current.line = Unescape(line.substr(5));
        } else if (line.rfind("header ", 0) == 0) {
            std::string header = line.substr(7);
            std::size_t colon = header.find(": ");
            if (colon == std::string::npos) colon = header.size();
            current.headers.emplace_back(Unescape(header.substr(0, colon)),
                                         Unescape(header.substr(std::min(colon + 2, header.size()))));
        } else if (line.rfind("raw ", 0) == 0) {
            current.raw = Unescape(line.substr(4));
        } else if (line == "end") {
            requests.push_back(current);
        }
    }
    return requests;
}

unsigned char ZrBodyByte(std::size_t index) { return static_cast<unsigned char>(index % 251); }

std::size_t ZrBodyMismatch(const void* data, std::size_t size, std::size_t first) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The result is an index into data, not into the resource.
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != ZrBodyByte(first + i)) return i;
    return size;
}
