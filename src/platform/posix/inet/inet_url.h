// URL work of the internet client as pure functions (no handles, no network): canonicalising and
// cracking URLs, building the request target that goes on the wire, and checking host names and
// request header lines before anything is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "posix/win32/win32_inet.h"

namespace zrinet {

// Canonical form: lower-case scheme, "http://h" gains its "/", "." and ".." path segments are
// removed; unless ICU_NO_ENCODE is given, unsafe characters of path and query are
// percent-encoded (UTF-8). ICU_DECODE decodes escapes instead. A URL with a control character,
// or without a scheme, is refused; `error` then holds the reason.
bool CanonicalizeUrl(std::wstring_view url, DWORD flags, std::wstring& out, DWORD& error);

// The parts of an absolute URL, as views into it. `path` is the URL path alone, `extra` the query
// and fragment ("?a=1#f"); a caller that does not ask for extra information gets path + extra.
struct CrackedUrl {
    std::wstring_view scheme, user, password, host, path, extra;
    INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
    INTERNET_PORT port = 0;  // the port written in the URL, else the scheme's default
};

// Fails with ERROR_INTERNET_UNRECOGNIZED_SCHEME for a relative URL and with
// ERROR_INTERNET_INVALID_URL for control characters, a bad port or a bad host name.
bool CrackUrl(std::wstring_view url, CrackedUrl& out, DWORD& error);

// A DNS name, a dotted IPv4 address or a bracketed IPv6 literal of 1 to 255 characters, with
// nothing that could reach beyond the host field of a URL or a Host header.
bool IsValidHostName(std::wstring_view host);

// The request target for an object name: fragment dropped, a leading "/" ensured, UTF-8 with
// spaces, non-ASCII and other characters that HTTP forbids there percent-encoded; existing
// escapes are kept. Control characters are refused.
bool BuildRequestTarget(std::wstring_view objectName, std::string& target, DWORD& error);

// A request header line "Name: value", as it goes on the wire (UTF-8).
struct HeaderLine {
    std::string name;
    std::string value;
};

// Splits header text into lines at CR LF (a final CR LF is allowed) and checks each: the name is
// an HTTP token, and no line carries a CR, LF or other control character (tab aside). On failure
// nothing is appended.
bool ParseHeaderLines(std::wstring_view text, std::vector<HeaderLine>& out, DWORD& error);

// ASCII case-insensitive comparison.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace zrinet
