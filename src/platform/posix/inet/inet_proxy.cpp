/*
 * Picks the proxy for one request: ChooseProxy gets a candidate and a bypass list from the
 * environment or the session, according to the access type, then drops the candidate if
 * ProxyBypassed matches the host. Any other access type leaves both strings empty, which means a
 * direct connection.
 */
#include "inet_proxy.h"

#include <cstdlib>

#include "inet_url.h"

namespace zrinet {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string FirstOf(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value = Env(name);
        // A variable that is set but empty counts as unset, so the next name is tried.
        if (!value.empty()) return value;
    }
    return "";
}

// "http=host:port https=..." lists name a proxy per scheme; a plain entry serves all.
std::string ProxyFromList(const std::string& list, bool secure) {
    std::string plain;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find_first_of(" ;", at);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (plain.empty()) plain = entry;
        } else if (entry.substr(0, equals) == (secure ? "https" : "http")) {
            // A scheme entry wins over a plain one wherever it stands: "a:80 https=b:81" gives
            // b:81 for a secure request and a:80 otherwise. The scheme name is matched in lower
            // case only.
            return entry.substr(equals + 1);
        }
    }
    return plain;
}

}  // namespace

bool ProxyBypassed(const std::string& list, const std::string& host) {
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find_first_of(", ;", at);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos) return true;
            continue;
        }
        // Without its dot, ".example.com" also matches the bare host example.com.
        if (entry.front() == '.') entry.erase(0, 1);
        if (EqualsNoCase(host, entry)) return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            EqualsNoCase(std::string_view(host).substr(host.size() - entry.size()), entry))
            return true;
    }
    return false;
}

std::string ChooseProxy(const Session& session, const std::string& host, bool secure) {
    std::string proxy;
    std::string bypass;
    if (session.accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
        // Only the lower-case http_proxy counts: HTTP_PROXY can be set by a CGI request header.
        proxy = secure ? FirstOf({"https_proxy", "HTTPS_PROXY"}) : Env("http_proxy");
        // The general variables are consulted only when the one for the scheme gave nothing.
        if (proxy.empty()) proxy = FirstOf({"all_proxy", "ALL_PROXY"});
        bypass = FirstOf({"no_proxy", "NO_PROXY"});
    } else if (session.accessType == INTERNET_OPEN_TYPE_PROXY) {
        proxy = ProxyFromList(session.proxy, secure);
        bypass = session.proxyBypass;
    }
    if (proxy.empty() || ProxyBypassed(bypass, host)) return "";
    return proxy;
}

}  // namespace zrinet
