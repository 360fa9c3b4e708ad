// Which proxy a request goes through. INTERNET_OPEN_TYPE_PRECONFIG takes it from the environment
// as libcurl does (http_proxy, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY);
// INTERNET_OPEN_TYPE_PROXY from the session's proxy and bypass lists; DIRECT uses none.
#pragma once

#include <string>

#include "inet_objects.h"

namespace zrinet {

// The proxy URL for a request to host, or "" for a direct connection.
std::string ChooseProxy(const Session& session, const std::string& host, bool secure);

// True when host matches one of the comma-, semicolon- or space-separated entries of list:
// "*", a host name (also matching its sub-domains, with or without a leading dot), or "<local>"
// for names without a dot.
bool ProxyBypassed(const std::string& list, const std::string& host);

}  // namespace zrinet
