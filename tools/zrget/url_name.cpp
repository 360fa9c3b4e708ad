/*
 * Checks URLs and derives local file names from them by scanning text, with no state between
 * calls. The name and the reason for refusing it start from the same decoded last segment, so the
 * two agree.
 */
#include "url_name.h"

#include <cctype>

namespace zrget {
namespace {

constexpr std::string_view kScheme = "http://";

// Only text is lowered, so prefix must be lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A cut-off or non-hex escape is copied unchanged. Decoding is single-pass: "%2541" gives
        // "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The explicit length keeps the NUL in the set; without it the view would end after the backslash.
constexpr std::string_view kSeparators("/\\\0", 3);

// The path's last segment, percent-decoded; empty for a URL that is not http:// or has no path.
std::string LastSegment(std::string_view url) {
    if (!IsHttpUrl(url)) return {};
    std::string_view rest = url.substr(kScheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t pathStart = rest.find('/');
    if (pathStart == std::string_view::npos) return {};
    const std::string_view path = rest.substr(pathStart);
    // Decoding after the split keeps "a%2Fb" whole as "a/b", so callers can detect the separator.
    return PercentDecode(path.substr(path.rfind('/') + 1));
}

}  // namespace

bool IsHttpUrl(std::string_view url) {
    if (!StartsWithNoCase(url, kScheme)) return false;
    const std::string_view rest = url.substr(kScheme.size());
    const size_t hostEnd = rest.find_first_of("/?#");
    return hostEnd != 0 && !rest.empty();
}

std::string FileNameFromUrl(std::string_view url) {
    const std::string name = LastSegment(url);
    // Tested after decoding, so "%2E%2E" is refused too.
    if (name.empty() || name == "." || name == "..") return {};
    if (name.find_first_of(kSeparators) != std::string::npos) return {};
    return name;
}

std::string NoFileNameReason(std::string_view url) {
    const std::string name = LastSegment(url);
    // A name holding a NUL gets the general message, which doesn't quote the decoded name.
    if (name.find_first_of(kSeparators) != std::string::npos && name.find('\0') == std::string::npos)
        return "the URL's file name '" + name + "' contains a directory separator (use -o FILE): " + std::string(url);
    return "no file name in URL " + std::string(url) + " (use -o FILE)";
}

}  // namespace zrget
