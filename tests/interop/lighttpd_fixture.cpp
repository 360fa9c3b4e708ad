#include "lighttpd_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

// Static files only. A type for every suffix served: without one lighttpd sends no
// Last-Modified and answers no conditional request.
std::string Config(const std::string& dir, int port) {
    std::ostringstream c;
    c << "server.document-root = \"" << dir << "/www\"\n"
      << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
      << "server.errorlog = \"" << dir << "/error.log\"\n"
      << "server.upload-dirs = (\"" << dir << "/tmp\")\n"
      << "server.modules = (\"mod_accesslog\")\n"
      << "accesslog.filename = \"" << dir << "/access.log\"\n"
      << "accesslog.format = \"%s \\\"%r\\\" \\\"%{Range}i\\\"\"\n"
      << "index-file.names = (\"index.html\")\n"
      << "mimetype.assign = (\".bin\" => \"application/octet-stream\", \".html\" => \"text/html\")\n"
      << "server.max-keep-alive-idle = 30\n";
    return c.str();
}

}  // namespace

LighttpdServer::LighttpdServer() {
    std::random_device random;
    m_dir = std::filesystem::temp_directory_path() /
            ("zrlighttpd_" + std::to_string(getpid()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(m_dir / "www");
    std::filesystem::create_directories(m_dir / "tmp");
}

LighttpdServer::~LighttpdServer() {
    m_process.reset();  // the server goes before its files
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

bool LighttpdServer::Start() {
    std::string dir = m_dir.string();
    m_process = std::make_unique<ServerProcess>();
    bool started = m_process->Start([&](int port) {
        std::ofstream(m_dir / "lighttpd.conf") << Config(dir, port);
        return std::vector<std::string>{ZR_LIGHTTPD_PATH, "-D", "-f", dir + "/lighttpd.conf"};
    });
    if (started) return true;
    std::ifstream log(m_dir / "error.log");
    m_error = "lighttpd did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
}

std::wstring LighttpdServer::Url(const std::string& path) const {
    std::string url = "http://127.0.0.1:" + std::to_string(Port()) + path;
    return std::wstring(url.begin(), url.end());
}

std::vector<LighttpdServer::Access> LighttpdServer::AccessLog(std::size_t expected) const {
    constexpr int kPolls = 100;  // 5 s in all
    std::vector<Access> entries = ReadAccessLog();
    for (int i = 0; i < kPolls && entries.size() < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        entries = ReadAccessLog();
    }
    return entries;
}

std::vector<LighttpdServer::Access> LighttpdServer::ReadAccessLog() const {
    std::vector<Access> entries;
    std::ifstream in(m_dir / "access.log");
    std::string line;
    while (std::getline(in, line)) {
        Access a{};
        std::istringstream fields(line);
        fields >> a.status;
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
