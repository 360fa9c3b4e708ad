/*
 * Runs one server program for the length of a test. The constructor makes a fresh folder, Start
 * has ServerProcess launch the program on a config written for the port it picked, and the
 * destructor ends the process and then the folder. A derived class supplies the config text, the
 * command line and the reading of the leading log fields. Tests send requests to Url and then poll
 * AccessLog, which parses the log file anew each time.
 */
#include "interop_server.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

InteropServer::InteropServer(const std::string& name) : m_name(name) {
    std::random_device random;
    m_dir = std::filesystem::temp_directory_path() /
            ("zr" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(m_dir / "www");
    std::filesystem::create_directories(m_dir / "tmp");
}

InteropServer::~InteropServer() {
    m_process.reset();  // the server goes before its files
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

bool InteropServer::Start() {
    const std::filesystem::path config = m_dir / (m_name + ".conf");
    m_process = std::make_unique<ServerProcess>();
    bool started = m_process->Start([&](int port) {
        // Called again for each attempt, so a retry rewrites the config with its new port. The
        // temporary stream closes at the end of this statement, so the text is in the file before
        // the program is launched.
        std::ofstream(config) << Config(port);
        return Command(config);
    });
    if (started) return true;
    std::ifstream log(m_dir / "error.log");
    m_error = m_name + " did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
}

std::wstring InteropServer::Url(const std::string& path) const {
    std::string url = "http://127.0.0.1:" + std::to_string(Port()) + path;
    // Widens char by char, which is right for ASCII only; other characters have to be appended as
    // wide text by the caller.
    return std::wstring(url.begin(), url.end());
}

std::vector<InteropServer::Access> InteropServer::AccessLog(std::size_t expected) const {
    constexpr int kPolls = 100;  // 5 s in all
    std::vector<Access> entries = ReadAccessLog();
    for (int i = 0; i < kPolls && entries.size() < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        entries = ReadAccessLog();
    }
    return entries;
}

std::vector<InteropServer::Access> InteropServer::ReadAccessLog() const {
    std::vector<Access> entries;
    std::ifstream in(m_dir / "access.log");
    std::string line;
    while (std::getline(in, line)) {
        Access a{};
        // Stays -1 when ReadLeadingFields sets no connection number.
        a.connection = -1;
        std::istringstream fields(line);
        ReadLeadingFields(fields, a);
        std::size_t q1 = line.find('"');
        std::size_t q2 = line.find('"', q1 + 1);
        std::size_t q3 = line.find('"', q2 + 1);
        std::size_t q4 = line.find('"', q3 + 1);
        if (q4 == std::string::npos) continue;
        a.request = line.substr(q1 + 1, q2 - q1 - 1);
        a.range = line.substr(q3 + 1, q4 - q3 - 1);
        entries.push_back(a);
    }
    return entries;
}
