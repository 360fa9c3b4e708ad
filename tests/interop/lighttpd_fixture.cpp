/*
 * Describes lighttpd to InteropServer: a config bound to loopback on the given port, the command
 * that runs it, and the status as the one field before the quoted ones. The access-log format,
 * ReadLeadingFields and the base class's quote parsing have to change together.
 */
#include "lighttpd_fixture.h"

#include <sstream>

// A type for every suffix served: without one lighttpd sends no Last-Modified and answers no
// conditional request.
std::string LighttpdServer::Config(int port) const {
    std::string dir = Dir().string();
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

std::vector<std::string> LighttpdServer::Command(const std::filesystem::path& config) const {
    // -D keeps lighttpd in the foreground, so the child that ServerProcess kills is the server
    // itself.
    return {ZR_LIGHTTPD_PATH, "-D", "-f", config.string()};
}

void LighttpdServer::ReadLeadingFields(std::istream& fields, Access& entry) const { fields >> entry.status; }
