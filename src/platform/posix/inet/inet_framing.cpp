/*
 * Decides from the header lines how long a body is, in two passes: Transfer-Encoding is looked for
 * first, so it wins wherever it stands, and only then are the Content-Length values parsed and
 * compared.
 */
#include "inet_framing.h"

#include <limits>

#include "zr_text.h"

namespace zrinet {

bool ParseLength(std::string_view text, long long& length) {
    const auto value = zrtext::ParseDigits(text, std::numeric_limits<long long>::max());
    if (!value) return false;
    length = static_cast<long long>(*value);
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
            if (!ParseLength(zrtext::Trim(rest.substr(0, comma)), value)) return false;
            // Repeats must agree across commas and across header lines alike: "5, 5" gives 5,
            // while "5, 6" fails with length still holding 5, so length means nothing after false.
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
