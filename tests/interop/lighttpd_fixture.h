// A lighttpd of the test's own (see InteropServer); static files only.
#pragma once

#include "interop_server.h"

class LighttpdServer : public InteropServer {
public:
    LighttpdServer() : InteropServer("lighttpd") {}

private:
    std::string Config(int port) const override;
    std::vector<std::string> Command(const std::filesystem::path& config) const override;
    void ReadLeadingFields(std::istream& fields, Access& entry) const override;
};
