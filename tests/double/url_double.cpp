// The double's URL canonicalisation and cracking: a small real implementation (dot segments,
// "http://h" -> "http://h/", scheme, host, port, path with query), enough for the library's use.
#include <cwchar>
#include <string>
#include <vector>

#include "double_state.h"
#include "alloc_exempt.h"
#include "posix/win32/win32_kernel.h"

using namespace inetdouble;

namespace {

// Splits the path at each slash and rebuilds it from the segments kept. "." adds nothing and ".."
// drops the last kept segment, or nothing at the root, so "/a/../b" gives "/b" and "/../b" gives
// "/b" too. Empty segments are kept, so "/a//b" is unchanged.
std::wstring RemoveDotSegments(const std::wstring& path) {
    std::vector<std::wstring> out;
    std::size_t at = 1;  // path starts with '/'
    bool trailing = false;
    // The bound includes path.size() so that a path ending in a slash yields one last empty
    // segment: "/a/" becomes "a" and "", which rebuilds as "/a/". With "<" the final slash would
    // be lost.
    while (at <= path.size()) {
        std::size_t end = path.find(L'/', at);
        if (end == std::wstring::npos) end = path.size();
        std::wstring segment = path.substr(at, end - at);
        // Only the last segment decides: "/a/b/.." must end as "/a/", while in "/a/./b" the later
        // "b" clears the flag again.
        trailing = false;
        if (segment == L".") {
            trailing = true;
        } else if (segment == L"..") {
            if (!out.empty()) out.pop_back();
            trailing = true;
        } else {
            out.push_back(segment);
        }
        at = end + 1;
    }
    std::wstring result;
    for (const auto& segment : out) result += L"/" + segment;
    if (trailing || result.empty()) result += L"/";
    return result;
}

// Returns a URL without "://" unchanged. Otherwise the path is made to start with a slash and its
// dot segments are removed; scheme, host, query and fragment are copied as they are.
std::wstring Canonical(const std::wstring& url) {
    std::size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos) return url;
    std::size_t authorityEnd = url.find_first_of(L"/?#", scheme + 3);
    if (authorityEnd == std::wstring::npos) return url + L"/";
    std::wstring head = url.substr(0, authorityEnd);
    std::wstring rest = url.substr(authorityEnd);
    if (rest[0] != L'/') return head + L"/" + rest;
    // Cut off before the dot segments are handled, so that a "/../" inside a query stays as
    // written.
    std::size_t suffix = rest.find_first_of(L"?#");
    std::wstring path = rest.substr(0, suffix);
    return head + RemoveDotSegments(path) + (suffix == std::wstring::npos ? L"" : rest.substr(suffix));
}

// Ties one piece of the cracked URL to the caller's pointer and length fields, so that one loop
// can serve all six pieces.
struct Part {
    LPWSTR* pointer;
    DWORD* length;
    std::wstring value;
    const wchar_t* source;  // where the value starts inside the URL
};

// Logs how a piece was asked for: " host=256" for a caller's buffer of 256, " host=*1" for a null
// pointer with a nonzero length (a pointer into the URL is wanted), and nothing when both are
// zero.
std::string Requested(const char* name, LPWSTR pointer, DWORD length) {
    if (!pointer && !length) return "";
    return std::string(" ") + name + "=" + (pointer ? "" : "*") + std::to_string(length);
}

}  // namespace

extern "C" {

BOOL WINAPI InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    // Built before the length is overwritten, so the log shows what the caller passed.
    std::string entry = "InternetCanonicalizeUrlW(" + Quote(url) + ", " + (length ? std::to_string(*length) : "null") +
                        ", " + Hex(flags) + ")";
    if (!url || !length) {
        s.Append(entry + " -> FAIL 87");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring canonical = Canonical(url);
    DWORD needed = static_cast<DWORD>(canonical.size() + 1);
    if (!buffer || *length < needed) {
        *length = needed;
        s.Append(entry + " -> FAIL 122 need " + std::to_string(needed));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(buffer, canonical.c_str(), needed);
    *length = needed - 1;
    s.Append(entry + " -> \"" + Narrow(canonical) + "\"");
    return TRUE;
}

// Cracks the URL into local strings first and writes to the caller's structure only once every
// check has passed, so a failure leaves it unchanged.
BOOL WINAPI InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTSW c) {
    AllocExempt exempt;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    std::string entry = "InternetCrackUrlW(" + Quote(url) + ", " + std::to_string(urlLength) + ", " + Hex(flags) + ",";
    if (c) {
        entry += Requested("scheme", c->lpszScheme, c->dwSchemeLength) +
                 Requested("host", c->lpszHostName, c->dwHostNameLength) +
                 Requested("user", c->lpszUserName, c->dwUserNameLength) +
                 Requested("password", c->lpszPassword, c->dwPasswordLength) +
                 Requested("path", c->lpszUrlPath, c->dwUrlPathLength) +
                 Requested("extra", c->lpszExtraInfo, c->dwExtraInfoLength);
        if (c->dwStructSize != sizeof(URL_COMPONENTSW)) entry += " size=" + std::to_string(c->dwStructSize);
    }
    entry += ")";
    auto fail = [&](DWORD error) {
        s.Append(entry + " -> FAIL " + std::to_string(error));
        SetLastError(error);
        return FALSE;
    };
    if (!url || !c || c->dwStructSize != sizeof(URL_COMPONENTSW)) return fail(ERROR_INVALID_PARAMETER);
    // A zero length means the URL runs to its terminator.
    std::wstring text(url, urlLength ? urlLength : std::wcslen(url));
    std::size_t schemeEnd = text.find(L"://");
    if (schemeEnd == std::wstring::npos || schemeEnd == 0) return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    std::wstring scheme = text.substr(0, schemeEnd);
    INTERNET_SCHEME nScheme;
    INTERNET_PORT defaultPort;
    if (scheme == L"http") {
        nScheme = INTERNET_SCHEME_HTTP;
        defaultPort = 80;
    } else if (scheme == L"https") {
        nScheme = INTERNET_SCHEME_HTTPS;
        defaultPort = 443;
    } else if (scheme == L"ftp") {
        nScheme = INTERNET_SCHEME_FTP;
        defaultPort = 21;
    } else {
        return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    std::size_t authorityStart = schemeEnd + 3;
    std::size_t authorityEnd = text.find_first_of(L"/?#", authorityStart);
    if (authorityEnd == std::wstring::npos) authorityEnd = text.size();
    std::wstring authority = text.substr(authorityStart, authorityEnd - authorityStart);
    std::wstring user, password;
    std::size_t at = authority.rfind(L'@');
    std::size_t hostStart = authorityStart;
    if (at != std::wstring::npos) {
        std::wstring credentials = authority.substr(0, at);
        std::size_t colon = credentials.find(L':');
        user = credentials.substr(0, colon);
        if (colon != std::wstring::npos) password = credentials.substr(colon + 1);
        authority = authority.substr(at + 1);
        hostStart += at + 1;
    }
    std::wstring host = authority;
    INTERNET_PORT port = defaultPort;
    std::size_t colon = authority.rfind(L':');
    if (colon != std::wstring::npos) {
        host = authority.substr(0, colon);
        std::wstring digits = authority.substr(colon + 1);
        // At most five digits and a value up to 65535, so the cast to INTERNET_PORT cannot
        // truncate. A colon with no digits after it is refused.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of(L"0123456789") != std::wstring::npos ||
            std::wcstoul(digits.c_str(), nullptr, 10) > 65535)
            return fail(ERROR_INTERNET_INVALID_URL);
        port = static_cast<INTERNET_PORT>(std::wcstoul(digits.c_str(), nullptr, 10));
    }
    if (host.empty()) return fail(ERROR_INTERNET_INVALID_URL);
    std::wstring path = text.substr(authorityEnd), extra;
    // Query and fragment are split off only if the caller asked for them; otherwise they stay in
    // the path. "/a?b" gives "/a" and "?b", or "/a?b" whole.
    bool wantExtra = c->lpszExtraInfo || c->dwExtraInfoLength;
    if (wantExtra) {
        std::size_t split = path.find_first_of(L"?#");
        if (split != std::wstring::npos) {
            extra = path.substr(split);
            path = path.substr(0, split);
        }
    }
    // Pointers handed back must lead into the caller's URL, since the local copy is gone after the
    // return. Offsets found in the copy hold for both.
    const wchar_t* base = url;
    Part parts[] = {
        {&c->lpszScheme, &c->dwSchemeLength, scheme, base},
        {&c->lpszHostName, &c->dwHostNameLength, host, base + hostStart},
        {&c->lpszUserName, &c->dwUserNameLength, user, base + authorityStart},
        {&c->lpszPassword, &c->dwPasswordLength, password, base + authorityStart + user.size() + 1},
        {&c->lpszUrlPath, &c->dwUrlPathLength, path, base + authorityEnd},
        {&c->lpszExtraInfo, &c->dwExtraInfoLength, extra, base + authorityEnd + path.size()},
    };
    // All buffers are checked, with room for the terminator, before the first is written, so no
    // partial result is left.
    for (const Part& p : parts)
        if (*p.pointer && *p.length < p.value.size() + 1) return fail(ERROR_INSUFFICIENT_BUFFER);
    // A buffer gets a terminated copy. A null pointer with a nonzero length is aimed into the URL,
    // where no terminator follows the piece, so the caller must go by the length. With both zero
    // the piece is skipped.
    for (const Part& p : parts) {
        if (*p.pointer) {
            std::wmemcpy(*p.pointer, p.value.c_str(), p.value.size() + 1);
            *p.length = static_cast<DWORD>(p.value.size());
        } else if (*p.length) {
            *p.pointer = const_cast<LPWSTR>(p.source);
            *p.length = static_cast<DWORD>(p.value.size());
        }
    }
    c->nScheme = nScheme;
    c->nPort = port;
    s.Append(entry + " -> " + std::to_string(nScheme) + " \"" + Narrow(host) + "\" " + std::to_string(port) +
             " \"" + Narrow(path) + "\"");
    return TRUE;
}

}  // extern "C"
