#include "nginx_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

std::string Config(const std::string& dir, int port) {
    std::string p = std::to_string(port);
    std::ostringstream c;
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  log_format zr '$connection $status \"$request\" \"$http_range\"';\n"
      << "  access_log " << dir << "/access.log zr;\n"
      << "  client_body_temp_path " << dir << "/tmp/body;\n  proxy_temp_path " << dir << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
      << "  keepalive_timeout 30s;\n  if_modified_since before;\n"
      << "  server {\n    listen 127.0.0.1:" << p << ";\n    root " << dir << "/www;\n"
      << "    location = /r1 { return 301 http://127.0.0.1:" << p << "/r2; }\n"
      << "    location = /r2 { return 301 http://127.0.0.1:" << p << "/r3; }\n"
      << "    location = /r3 { return 301 http://127.0.0.1:" << p << "/full.bin; }\n"
      << "  }\n}\n";
    return c.str();
}

}  // namespace

NginxServer::NginxServer() {
    std::random_device random;
    m_dir = std::filesystem::temp_directory_path() /
            ("zrnginx_" + std::to_string(getpid()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(m_dir / "www");
    std::filesystem::create_directories(m_dir / "tmp");
}

NginxServer::~NginxServer() {
    m_process.reset();  // the server goes before its files
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

bool NginxServer::Start() {
    std::string dir = m_dir.string();
    m_process = std::make_unique<ServerProcess>();
    bool started = m_process->Start([&](int port) {
        std::ofstream(m_dir / "nginx.conf") << Config(dir, port);
        return std::vector<std::string>{ZR_NGINX_PATH, "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"};
    });
    if (started) return true;
    std::ifstream log(m_dir / "error.log");
    m_error = "nginx did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
}

std::wstring NginxServer::Url(const std::string& path) const {
    std::string url = "http://127.0.0.1:" + std::to_string(Port()) + path;
    return std::wstring(url.begin(), url.end());
}

std::vector<NginxServer::Access> NginxServer::AccessLog(std::size_t expected) const {
    constexpr int kPolls = 100;  // 5 s in all
    std::vector<Access> entries = ReadAccessLog();
    for (int i = 0; i < kPolls && entries.size() < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        entries = ReadAccessLog();
    }
    return entries;
}

std::vector<NginxServer::Access> NginxServer::ReadAccessLog() const {
    std::vector<Access> entries;
    std::ifstream in(m_dir / "access.log");
    std::string line;
    while (std::getline(in, line)) {
        Access a{};
        std::istringstream fields(line);
        fields >> a.connection >> a.status;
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
