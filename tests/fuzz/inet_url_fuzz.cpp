// URL canonicalising and cracking of the internet client through its exported calls, the
// library's own crack (canonicalise, then crack into fixed buffers) and its resolution of a
// redirect's Location. Checked: every output is a NUL-terminated string of exactly the stated
// length inside the buffer given (the buffers are heap blocks of exactly that size, so
// AddressSanitizer sees any byte beyond), a too-small buffer reports the size needed,
// canonicalising is idempotent, a crack into buffers gives the same parts as the crack that
// points into the URL, and a relative reference resolves to the base's host.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_text.h"
#include "http/internet_http.h"
#include "http/url_text.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

const DWORD kFlagSets[] = {0, ICU_NO_ENCODE, ICU_DECODE, ICU_DECODE | ICU_NO_ENCODE,
                           ICU_BROWSER_MODE, ICU_NO_META, ICU_ESCAPE, ICU_NO_ENCODE | ICU_NO_META};

// Canonicalises through a buffer of exactly the size the call asks for. false when refused.
bool Canonicalize(const std::wstring& url, DWORD flags, std::wstring& out) {
    DWORD length = 0;
    SetLastError(0);
    if (InternetCanonicalizeUrlW(url.c_str(), nullptr, &length, flags)) {
        Check(false, "canonicalise into no buffer succeeded");
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    Check(length >= 1, "size needed is at least the terminator");
    if (length > 1) {  // one character short: refused again with the same size
        std::vector<wchar_t> small(length - 1, L'\x7777');
        DWORD smallLength = length - 1;
        Check(!InternetCanonicalizeUrlW(url.c_str(), small.data(), &smallLength, flags), "short buffer accepted");
        Check(GetLastError() == ERROR_INSUFFICIENT_BUFFER && smallLength == length, "short buffer: size needed");
    }
    std::vector<wchar_t> buffer(length, L'\x7777');
    DWORD got = length;
    Check(InternetCanonicalizeUrlW(url.c_str(), buffer.data(), &got, flags), "exact buffer refused");
    Check(got == length - 1 && buffer[got] == L'\0' && std::wcslen(buffer.data()) == got, "canonical length");
    out.assign(buffer.data(), got);
    return true;
}

struct Parts {
    std::wstring text[6];
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    INTERNET_PORT port = 0;
};

// The six component slots of URL_COMPONENTSW, in order.
void Slots(URL_COMPONENTSW& c, LPWSTR* pointers[6], DWORD* lengths[6]) {
    LPWSTR* p[6] = {&c.lpszScheme, &c.lpszHostName, &c.lpszUserName, &c.lpszPassword, &c.lpszUrlPath,
                    &c.lpszExtraInfo};
    DWORD* l[6] = {&c.dwSchemeLength, &c.dwHostNameLength, &c.dwUserNameLength, &c.dwPasswordLength,
                   &c.dwUrlPathLength, &c.dwExtraInfoLength};
    for (int i = 0; i < 6; ++i) {
        pointers[i] = p[i];
        lengths[i] = l[i];
    }
}

// Cracks `url` (of `length` characters, 0 for NUL-terminated) twice: pointing into the URL,
// then into exact buffers; both must agree. `wantExtra` chooses whether extra info is asked.
bool Crack(const std::wstring& url, DWORD length, bool wantExtra, Parts& parts) {
    URL_COMPONENTSW c = {};
    c.dwStructSize = sizeof(c);
    LPWSTR* pointers[6];
    DWORD* lengths[6];
    Slots(c, pointers, lengths);
    for (int i = 0; i < 6; ++i) *lengths[i] = (i == 5 && !wantExtra) ? 0 : 1;
    if (!InternetCrackUrlW(url.c_str(), length, 0, &c)) return false;
    const wchar_t* begin = url.c_str();
    const wchar_t* end = begin + (length == 0 ? std::wcslen(begin) : length);
    for (int i = 0; i < 6; ++i) {
        if (i == 5 && !wantExtra) {
            Check(*pointers[i] == nullptr && *lengths[i] == 0, "unwanted extra info written");
            continue;
        }
        if (*pointers[i] == nullptr) {
            Check(*lengths[i] == 0, "null component with a length");
            continue;
        }
        Check(*pointers[i] >= begin && *pointers[i] + *lengths[i] <= end, "component points outside the URL");
        parts.text[i].assign(*pointers[i], *lengths[i]);
    }
    parts.scheme = c.nScheme;
    parts.port = c.nPort;

    URL_COMPONENTSW b = {};
    b.dwStructSize = sizeof(b);
    Slots(b, pointers, lengths);
    std::vector<std::vector<wchar_t>> buffers(6);
    for (int i = 0; i < 6; ++i) {
        if (i == 5 && !wantExtra) continue;
        buffers[i].assign(parts.text[i].size() + 1, L'\x7777');
        *pointers[i] = buffers[i].data();
        *lengths[i] = static_cast<DWORD>(buffers[i].size());
    }
    Check(InternetCrackUrlW(url.c_str(), length, 0, &b), "crack into exact buffers refused");
    for (int i = 0; i < 6; ++i) {
        if (i == 5 && !wantExtra) continue;
        Check(*lengths[i] == parts.text[i].size(), "buffered component length");
        Check(buffers[i][*lengths[i]] == L'\0' && std::wcslen(buffers[i].data()) == *lengths[i] &&
                  parts.text[i] == buffers[i].data(),
              "buffered component text");
    }
    Check(b.nScheme == parts.scheme && b.nPort == parts.port, "scheme and port agree");

    // One character too few for the host: refused, and nothing beyond the buffer touched.
    if (!parts.text[1].empty()) {
        URL_COMPONENTSW s = {};
        s.dwStructSize = sizeof(s);
        std::vector<wchar_t> host(parts.text[1].size(), L'\x7777');
        s.lpszHostName = host.data();
        s.dwHostNameLength = static_cast<DWORD>(host.size());
        Check(!InternetCrackUrlW(url.c_str(), length, 0, &s) && GetLastError() == ERROR_INSUFFICIENT_BUFFER,
              "host buffer one short accepted");
    }
    return true;
}

// An absolute URI or a network-path reference ("//host..."): the reference names its own host.
bool HasSchemeOrAuthority(const std::wstring& reference) {
    if (reference.compare(0, 2, L"//") == 0) return true;
    std::size_t colon = reference.find(L':');
    if (colon == 0 || colon == std::wstring::npos || reference.find_first_of(L"/?#") < colon) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        wchar_t c = reference[i];
        bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!alpha && (i == 0 || !((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'))) return false;
    }
    return true;
}

bool Same(const Parts& a, const Parts& b) {
    for (int i = 0; i < 6; ++i)
        if (a.text[i] != b.text[i]) return false;
    return a.scheme == b.scheme && a.port == b.port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const DWORD flags = kFlagSets[data[0] % 8];
    const bool wantExtra = (data[0] & 0x08) != 0;
    std::wstring url = zrfuzz::WideFromBytes(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    Parts raw;
    Crack(url, 0, wantExtra, raw);
    if (url.find(L'\0') != std::wstring::npos) {  // an explicit length reaches past a NUL
        Parts counted;
        Crack(url, static_cast<DWORD>(url.size()), wantExtra, counted);
    }

    std::wstring canonical;
    if (Canonicalize(url, flags, canonical)) {
        Parts once;
        bool cracked = Crack(canonical, 0, wantExtra, once);
        // Decoding turns "%2541" into "%41", which decodes again: only the other modes are stable.
        if ((flags & ICU_DECODE) == 0) {
            std::wstring again;
            Check(Canonicalize(canonical, flags, again), "canonical form refused");
            Check(again == canonical, "canonicalising is not idempotent");
            Parts twice;
            Check(Crack(again, 0, wantExtra, twice) == cracked, "crack of the canonical form changed");
            if (cracked) Check(Same(once, twice), "crack of the canonical form changed");
        }
    }

    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    std::wstring host, path;
    INTERNET_PORT port = 0;
    if (CrackHttpUrl(url.c_str(), scheme, host, path, port) && scheme == INTERNET_SCHEME_HTTP) {
        Check(!host.empty() && host.size() <= INTERNET_MAX_HOST_NAME_LENGTH, "library crack: host");
        Check(!path.empty() && path[0] == L'/', "library crack: path");
        Check(port != 0, "library crack: port");
    }

    // "base\nreference": a redirect's Location resolved against the URL that received it. A
    // reference with neither scheme nor authority stays on the base's host.
    std::size_t newline = url.find(L'\n');
    if (newline != std::wstring::npos) {
        const std::wstring base = url.substr(0, newline), reference = url.substr(newline + 1);
        const std::wstring resolved = ResolveUrlReference(base, reference);
        std::wstring baseHost, resolvedHost;
        INTERNET_SCHEME baseScheme = INTERNET_SCHEME_UNKNOWN, resolvedScheme = INTERNET_SCHEME_UNKNOWN;
        if (!HasSchemeOrAuthority(reference) && CrackHttpUrl(base.c_str(), baseScheme, baseHost, path, port) &&
            baseScheme == INTERNET_SCHEME_HTTP &&
            CrackHttpUrl(resolved.c_str(), resolvedScheme, resolvedHost, path, port)) {
            Check(resolvedScheme == INTERNET_SCHEME_HTTP && resolvedHost == baseHost,
                  "a relative reference left the base's host");
        }
    }
    return 0;
}
