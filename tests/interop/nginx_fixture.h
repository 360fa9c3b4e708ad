// An nginx of the test's own (see InteropServer); its access log gives nginx's connection serial
// number for each entry.
#pragma once

#include "interop_server.h"

class NginxServer : public InteropServer {
public:
    NginxServer() : InteropServer("nginx") {}

private:
    std::string Config(int port) const override;
    std::vector<std::string> Command(const std::filesystem::path& config) const override;
    void ReadLeadingFields(std::istream& fields, Access& entry) const override;
};
