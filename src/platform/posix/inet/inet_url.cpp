/*
 * Turns URL text into canonical, split and on-the-wire forms and checks header text, working on
 * strings alone with no shared state. CanonicalizeUrl and CrackUrl both find the scheme with
 * SchemeLength first; from there the former builds a new string, while the latter only cuts views
 * out of the text it was given. Neither calls the other, so cracking leaves dot segments and
 * escapes as they came. The functions that report an error build their result in locals and hand
 * it over at the end, so a failed call changes nothing but `error`.
 */
#include "inet_url.h"

#include <algorithm>

#include "url_escape.h"
#include "zr_text.h"

namespace zrinet {

namespace {

using zrtext::HasControl;
using zrtext::IsControl;
using zrtext::IsDigit;
using zrtext::Trim;

bool IsAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsHex(wchar_t c) { return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// ASCII only and independent of the locale: other letters pass unchanged, so scheme and name
// comparisons give the same result everywhere.
wchar_t ToLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Length of the scheme before ':' (0 when the text has none: a relative URL).
std::size_t SchemeLength(std::wstring_view url) {
    if (url.empty() || !IsAlpha(url[0])) return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        wchar_t c = url[i];
        // The first colon decides, whatever follows it: "localhost:8080/x" yields 9, with
        // "localhost" as its scheme. A "/" met earlier ends the search with 0, so a colon inside a
        // relative path is not mistaken for a scheme's.
        if (c == L':') return i;
        if (!IsAlpha(c) && !IsDigit(c) && c != L'+' && c != L'-' && c != L'.') return 0;
    }
    return 0;
}

INTERNET_SCHEME SchemeOf(std::wstring_view scheme, INTERNET_PORT& defaultPort) {
    std::wstring lower(scheme.size(), L'\0');
    std::transform(scheme.begin(), scheme.end(), lower.begin(), ToLower);
    struct Known {
        const wchar_t* name;
        INTERNET_SCHEME value;
        INTERNET_PORT port;
    };
    static const Known known[] = {{L"http", INTERNET_SCHEME_HTTP, 80},
                                  {L"https", INTERNET_SCHEME_HTTPS, 443},
                                  {L"ftp", INTERNET_SCHEME_FTP, 21},
                                  {L"gopher", INTERNET_SCHEME_GOPHER, 70},
                                  {L"file", INTERNET_SCHEME_FILE, 0}};
    for (const Known& k : known) {
        if (lower == k.name) {
            defaultPort = k.port;
            return k.value;
        }
    }
    defaultPort = 0;
    return INTERNET_SCHEME_UNKNOWN;
}

// RFC 3986 section 5.2.4, on a path that starts with "/".
std::wstring RemoveDotSegments(std::wstring_view path) {
    std::vector<std::wstring_view> kept;
    // Index 1 skips the leading "/", so each round starts on the first character of a segment.
    std::size_t i = 1;
    bool trailingSlash = false;
    // The bound includes path.size() so that the empty segment after a final "/" is seen too; it
    // is kept, and "/a/" comes out as "/a/" rather than "/a".
    while (i <= path.size()) {
        std::size_t end = path.find(L'/', i);
        if (end == std::wstring_view::npos) end = path.size();
        std::wstring_view segment = path.substr(i, end - i);
        bool last = end == path.size();
        if (segment == L".") {
            trailingSlash = last;
        } else if (segment == L"..") {
            // A ".." with nothing left to remove is dropped, so the path cannot climb above its
            // root: "/../a" gives "/a".
            if (!kept.empty()) kept.pop_back();
            // A dot segment in last place leaves a directory behind, which needs its slash:
            // "/a/b/.." gives "/a/", not "/a".
            trailingSlash = last;
        } else {
            kept.push_back(segment);
            trailingSlash = false;
        }
        i = end + 1;
    }
    std::wstring out;
    for (std::wstring_view segment : kept) {
        out += L'/';
        out += segment;
    }
    if (trailingSlash || out.empty()) out += L'/';
    return out;
}

// Expects a character that IsHex accepted. For "F", ToLower gives "f", and "f" - "a" + 10 is 15.
int HexValue(wchar_t c) {
    if (IsDigit(c)) return c - L'0';
    return ToLower(c) - L'a' + 10;
}

std::wstring DecodeEscapes(std::wstring_view text) {
    // Decoded values are bytes, not characters, and are collected before conversion because one
    // character may span several escapes: "%C3%A9" becomes two bytes and then a single U+00E9.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = -1;
        if (text[i] == L'%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]))
            value = HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]);
        // An escaped control byte stays escaped: decoded, it would give a URL that canonicalising
        // and cracking refuse, and a NUL would cut the string short of its stated length.
        if (value >= 0x20 && value != 0x7F) {
            bytes += static_cast<char>(value);
            // Together with the loop's own step this passes the whole escape, so decoded output is
            // not scanned again: "%2541" gives "%41", not "A". An incomplete escape such as "%4"
            // at the end is copied as it stands.
            i += 2;
        } else {
            bytes += zrtext::ToUtf8(text.substr(i, 1));
        }
    }
    return zrtext::FromUtf8(bytes);
}

bool IsTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since std::equal takes no end for `b` and would read past
    // a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ToLower(static_cast<unsigned char>(x)) == ToLower(static_cast<unsigned char>(y));
           });
}

bool IsValidHostName(std::wstring_view host) {
    if (host.empty() || host.size() > 255) return false;
    if (host.front() == L'[') {
        // The shortest literal accepted is "[::]", four characters long.
        if (host.size() < 4 || host.back() != L']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1,
                           [](wchar_t c) { return IsHex(c) || c == L':' || c == L'.'; });
    }
    if (host.front() == L'.' || host.front() == L'-') return false;
    return std::all_of(host.begin(), host.end(), [](wchar_t c) {
        return IsAlpha(c) || IsDigit(c) || c == L'-' || c == L'.' || c == L'_';
    });
}

bool CanonicalizeUrl(std::wstring_view url, DWORD flags, std::wstring& out, DWORD& error) {
    if (HasControl(url)) {
        error = ERROR_INTERNET_INVALID_URL;
        return false;
    }
    std::size_t schemeLength = SchemeLength(url);
    if (schemeLength == 0) {
        error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        return false;
    }
    std::wstring result(schemeLength, L'\0');
    std::transform(url.begin(), url.begin() + schemeLength, result.begin(), ToLower);
    result += L':';
    std::wstring_view rest = url.substr(schemeLength + 1);
    // Without an authority there is no path to normalise: "mailto:X" only has its scheme
    // lower-cased, and `flags` have no effect.
    if (rest.substr(0, 2) != L"//") {
        out = result + std::wstring(rest);
        return true;
    }
    // The search starts at 2 to step over the "//" itself. When nothing is found, npos is the
    // largest value, so min turns it into the end of the text.
    std::size_t authorityEnd = std::min(rest.find_first_of(L"/?#", 2), rest.size());
    // The authority is copied as written; host case and an explicit port stay as they were.
    result += rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd);
    std::size_t pathEnd = std::min(rest.find_first_of(L"?#"), rest.size());
    std::wstring path = L"/" + std::wstring(rest.substr(0, pathEnd));
    if (!path.empty() && path.size() > 1 && path[1] == L'/') path.erase(0, 1);
    std::wstring tail(rest.substr(pathEnd));
    path = RemoveDotSegments(path);
    // ICU_DECODE wins when both flags are set; ICU_NO_ENCODE alone leaves the escapes and
    // characters untouched.
    if (flags & ICU_DECODE) {
        path = DecodeEscapes(path);
        tail = DecodeEscapes(tail);
    } else if (!(flags & ICU_NO_ENCODE)) {
        path = zrtext::UrlEscaped(path);
        tail = zrtext::UrlEscaped(tail);
    }
    out = result + path + tail;
    return true;
}

bool CrackUrl(std::wstring_view url, CrackedUrl& out, DWORD& error) {
    // Set in advance for the plain `return false` exits below. It is also left in place on
    // success, so `error` has meaning only after a failure.
    error = ERROR_INTERNET_INVALID_URL;
    if (HasControl(url)) return false;
    std::size_t schemeLength = SchemeLength(url);
    if (schemeLength == 0) {
        error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        return false;
    }
    // The views point into the text behind `url`, which must outlive whatever the caller keeps
    // from `out`.
    CrackedUrl parts;
    parts.scheme = url.substr(0, schemeLength);
    INTERNET_PORT defaultPort = 0;
    parts.nScheme = SchemeOf(parts.scheme, defaultPort);
    std::wstring_view rest = url.substr(schemeLength + 1);
    if (rest.substr(0, 2) != L"//") {
        if (parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS) return false;
        parts.path = rest;
        out = parts;
        return true;
    }
    rest.remove_prefix(2);
    std::size_t authorityEnd = std::min(rest.find_first_of(L"/?#"), rest.size());
    std::wstring_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd);
    // The last "@" separates the host, so "a@b@h" gives user "a@b" and host "h". The user name
    // then ends at the first colon, and a password may contain further ones.
    std::size_t at = authority.rfind(L'@');
    if (at != std::wstring_view::npos) {
        std::wstring_view userInfo = authority.substr(0, at);
        std::size_t colon = userInfo.find(L':');
        parts.user = userInfo.substr(0, colon);
        if (colon != std::wstring_view::npos) parts.password = userInfo.substr(colon + 1);
        authority.remove_prefix(at + 1);
    }
    std::size_t portColon = authority.rfind(L':');
    // A "]" after the last colon means that the colon belongs to an IPv6 literal: "[::1]" has no
    // port, whereas "[::1]:8080" does.
    if (portColon != std::wstring_view::npos && authority.find(L']', portColon) == std::wstring_view::npos) {
        std::wstring_view portText = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        if (!portText.empty()) {
            unsigned long port = 0;
            for (wchar_t c : portText) {
                // The limit is tested at every digit, so `port` never exceeds 655359 and a long
                // run of digits cannot overflow it.
                if (!IsDigit(c) || (port = port * 10 + (c - L'0')) > 65535) return false;
            }
            if (port == 0) return false;
            defaultPort = static_cast<INTERNET_PORT>(port);
        }
    }
    parts.host = authority;
    parts.port = defaultPort;
    if (!parts.host.empty() && !IsValidHostName(parts.host)) return false;
    if (parts.host.empty() && parts.nScheme != INTERNET_SCHEME_FILE) return false;
    std::size_t pathEnd = std::min(rest.find_first_of(L"?#"), rest.size());
    parts.path = rest.substr(0, pathEnd);
    parts.extra = rest.substr(pathEnd);
    out = parts;
    return true;
}

bool BuildRequestTarget(std::wstring_view objectName, std::string& target, DWORD& error) {
    if (HasControl(objectName)) {
        error = ERROR_INTERNET_INVALID_URL;
        return false;
    }
    objectName = objectName.substr(0, std::min(objectName.find(L'#'), objectName.size()));
    std::string out;
    // Tested after the fragment is cut, so "" and "#top" both become "/", and "?a=1" becomes
    // "/?a=1".
    if (objectName.empty() || objectName.front() != L'/') out += '/';
    zrtext::AppendUrlEscaped(out, objectName);
    target = std::move(out);
    return true;
}

bool ParseHeaderLines(std::wstring_view text, std::vector<HeaderLine>& out, DWORD& error) {
    error = ERROR_INVALID_PARAMETER;
    std::vector<HeaderLine> lines;
    while (!text.empty()) {
        std::size_t end = text.find(L"\r\n");
        std::wstring_view line = text.substr(0, end);
        // Without a CR LF the rest of the text is the last line; removing all of it ends the loop.
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 2);
        if (line.empty()) continue;
        if (std::any_of(line.begin(), line.end(), [](wchar_t c) { return IsControl(c) && c != L'\t'; }))
            return false;
        std::string utf8 = zrtext::ToUtf8(line);
        std::size_t colon = utf8.find(':');
        // A line with no colon or with an empty name fails the whole call, not just that line.
        if (colon == 0 || colon == std::string::npos) return false;
        std::string_view name(utf8.data(), colon);
        // The name is checked untrimmed, so a blank before the colon or at the line's start is
        // refused, and with it a folded continuation line. Bytes of non-ASCII characters are no
        // token characters either.
        if (!std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); }))
            return false;
        lines.push_back({std::string(name), std::string(Trim(std::string_view(utf8).substr(colon + 1)))});
    }
    // Earlier entries of `out` are kept, so several header texts can be gathered in one vector;
    // repeated names are not merged.
    out.insert(out.end(), lines.begin(), lines.end());
    return true;
}

}  // namespace zrinet
