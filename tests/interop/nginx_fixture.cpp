/*
 * Describes nginx to InteropServer: a config that keeps its logs and temporary files in the test's
 * folder, serves www and redirects /r1 by way of /r2 and /r3 to /full.bin. The log format's order
 * is what ReadLeadingFields relies on.
 */
#include "nginx_fixture.h"

#include <sstream>

std::string NginxServer::Config(int port) const {
    std::string dir = Dir().string();
    std::string p = std::to_string(port);
    std::ostringstream c;
    // One foreground process does all the work, so killing the child ends nginx whole; a killed
    // master would leave its worker running.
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

std::vector<std::string> NginxServer::Command(const std::filesystem::path& config) const {
    std::string dir = Dir().string();
    // -e names the error log before the config is read, so a config error also reaches the file
    // that Start quotes.
    return {ZR_NGINX_PATH, "-p", dir, "-e", dir + "/error.log", "-c", config.string()};
}

void NginxServer::ReadLeadingFields(std::istream& fields, Access& entry) const {
    fields >> entry.connection >> entry.status;
}
