// Reference resolution (RFC 3986, section 5.2) and the request target's percent-encoding.
#include "http/url_text.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "url_escape.h"
#include "zr_text.h"

namespace {

struct UrlParts {
    bool hasScheme = false;
    std::wstring scheme;
    bool hasAuthority = false;
    std::wstring authority;
    std::wstring path;
    bool hasQuery = false;
    std::wstring query;
    bool hasFragment = false;
    std::wstring fragment;
};

bool IsAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsSchemeChar(wchar_t c) {
    return IsAlpha(c) || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
}

UrlParts Split(std::wstring_view url) {
    UrlParts parts;
    std::size_t colon = url.find(L':');
    // A colon ends a scheme only when it comes before any "/", "?" or "#", so "a/b:c" stays a
    // relative path. With none of the three present the search gives npos, which is greater than
    // any colon position.
    if (colon != std::wstring_view::npos && colon > 0 && IsAlpha(url[0]) &&
        url.find_first_of(L"/?#") > colon) {
        bool valid = true;
        for (std::size_t i = 0; i < colon && valid; ++i) valid = IsSchemeChar(url[i]);
        if (valid) {
            parts.hasScheme = true;
            parts.scheme = url.substr(0, colon);
            url.remove_prefix(colon + 1);
        }
    }
    std::size_t hash = url.find(L'#');
    if (hash != std::wstring_view::npos) {
        parts.hasFragment = true;
        parts.fragment = url.substr(hash + 1);
        url = url.substr(0, hash);
    }
    std::size_t question = url.find(L'?');
    if (question != std::wstring_view::npos) {
        parts.hasQuery = true;
        parts.query = url.substr(question + 1);
        url = url.substr(0, question);
    }
    // Query and fragment are gone by now, so the next slash or the end of the text ends the
    // authority: "//h?x=1" gives authority "h" and an empty path.
    if (url.substr(0, 2) == L"//") {
        parts.hasAuthority = true;
        std::size_t end = url.find(L'/', 2);
        if (end == std::wstring_view::npos) end = url.size();
        parts.authority = url.substr(2, end - 2);
        url.remove_prefix(end);
    }
    parts.path = url;
    return parts;
}

// Takes the slash along with the segment: "/a/b" becomes "/a", and "/a" becomes empty. On empty
// output it does nothing, so surplus ".." segments cannot climb above the root.
void DropLastSegment(std::wstring& output) {
    std::size_t slash = output.rfind(L'/');
    output.erase(slash == std::wstring::npos ? 0 : slash);
}

// Moves segments from input to output, each pass shortening the input, so the loop ends.
// "/a/b/../c" first moves "/a" and "/b"; then "/../c" shrinks to "/c" while "/b" is dropped again,
// giving "/a/c".
std::wstring RemoveDotSegments(std::wstring input) {
    std::wstring output;
    while (!input.empty()) {
        if (input.compare(0, 3, L"../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, L"./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, L"/./") == 0) {
            input.erase(0, 2);
        } else if (input == L"/.") {
            // A final dot segment leaves its slash behind, so "/a/." gives "/a/" and still names a
            // directory.
            input = L"/";
        } else if (input.compare(0, 4, L"/../") == 0) {
            input.erase(0, 3);
            DropLastSegment(output);
        } else if (input == L"/..") {
            input = L"/";
            DropLastSegment(output);
        } else if (input == L"." || input == L"..") {
            input.clear();
        } else {
            // The search starts at 1 to keep a leading slash with its segment.
            std::size_t end = input.find(L'/', 1);
            if (end == std::wstring::npos) end = input.size();
            output.append(input, 0, end);
            input.erase(0, end);
        }
    }
    return output;
}

std::wstring Merge(const UrlParts& base, const std::wstring& relative) {
    if (base.hasAuthority && base.path.empty()) return L"/" + relative;
    std::size_t slash = base.path.rfind(L'/');
    if (slash == std::wstring::npos) return relative;
    return base.path.substr(0, slash + 1) + relative;
}

}  // namespace

std::wstring ResolveUrlReference(const std::wstring& baseUrl, const std::wstring& reference) {
    const UrlParts base = Split(baseUrl);
    const UrlParts ref = Split(reference);
    UrlParts target;
    if (ref.hasScheme) {
        target = ref;
        target.path = RemoveDotSegments(ref.path);
    } else {
        // Only http URLs are fetched, so a reference without a scheme is an http one.
        target.hasScheme = true;
        target.scheme = base.hasScheme ? base.scheme : L"http";
        if (ref.hasAuthority) {
            target.scheme = L"http";
            target.hasAuthority = true;
            target.authority = ref.authority;
            target.path = RemoveDotSegments(ref.path);
            target.hasQuery = ref.hasQuery;
            target.query = ref.query;
        } else {
            target.hasAuthority = base.hasAuthority;
            target.authority = base.authority;
            // A reference such as "?x" or "#f" keeps the base path as it stands; the base query
            // survives only when the reference brings none.
            if (ref.path.empty()) {
                target.path = base.path;
                target.hasQuery = ref.hasQuery || base.hasQuery;
                target.query = ref.hasQuery ? ref.query : base.query;
            } else {
                target.path = RemoveDotSegments(ref.path[0] == L'/' ? ref.path : Merge(base, ref.path));
                target.hasQuery = ref.hasQuery;
                target.query = ref.query;
            }
        }
        target.hasFragment = ref.hasFragment;
        target.fragment = ref.fragment;
    }

    std::wstring out = target.scheme + L":";
    if (target.hasAuthority) out += L"//" + target.authority;
    out += target.path;
    if (target.hasQuery) out += L"?" + target.query;
    if (target.hasFragment) out += L"#" + target.fragment;
    return out;
}

namespace {

// The byte a client widened to `c`: as ISO-8859-1 (the POSIX client) or the Western code page
// 1252, whose bytes 0x80 to 0x9F stand for other characters (the system's client); -1 when `c`
// comes from no single byte.
int ByteOf(wchar_t c) {
    static const char16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    const std::uint32_t code = static_cast<std::uint32_t>(c);
    // Table entries up to 0xFF are answered here already; they only keep the later ones at their
    // index, where entry i stands for byte 0x80 + i.
    if (code <= 0xFF) return static_cast<int>(code);
    for (int i = 0; i < 32; ++i) {
        if (k1252[i] == code) return 0x80 + i;
    }
    return -1;
}

}  // namespace

// Rebuilds the header's bytes and decodes them strictly. The characters U+00C3 U+00A9 become bytes
// C3 A9 and so U+00E9, while a lone U+00E9 is not valid UTF-8 and comes back unchanged.
std::wstring LocationFromHeader(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size());
    bool high = false;
    for (wchar_t c : text) {
        const int byte = ByteOf(c);
        // A character from no single byte was decoded by the client already.
        if (byte < 0) return text;
        high = high || byte > 0x7F;
        bytes += static_cast<char>(byte);
    }
    if (!high) return text;
    std::optional<std::wstring> decoded = zrtext::FromUtf8Strict(bytes);
    return decoded ? *decoded : text;
}

// Without a "#" find gives npos and substr keeps the whole text. The cut comes before the
// escaping, as a fragment is not sent to the server.
std::wstring RequestTargetOf(const std::wstring& pathAndQuery) {
    return zrtext::UrlEscaped(std::wstring_view(pathAndQuery).substr(0, pathAndQuery.find(L'#')));
}
