#include "inet_framing.h"

#include <limits>

namespace zrinet {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool ParseLength(std::string_view text, long long& length) {
    if (text.empty()) return false;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    length = value;
    return true;
}

bool DeclaredLength(const std::vector<HeaderLine>& headers, long long& length) {
    length = -1;
    // Transfer-Encoding overrides Content-Length (curl frames such a body by its chunks).
    for (const HeaderLine& h : headers)
        if (EqualsNoCase(h.name, "Transfer-Encoding")) return true;
    bool seen = false;
    for (const HeaderLine& h : headers) {
        if (!EqualsNoCase(h.name, "Content-Length")) continue;
        std::string_view rest = h.value;
        for (;;) {
            std::size_t comma = rest.find(',');
            long long value = 0;
            if (!ParseLength(Trim(rest.substr(0, comma)), value)) return false;
            if (seen && value != length) return false;
            seen = true;
            length = value;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return true;
}

}  // namespace zrinet
