#include "inet_framing.h"

#include <limits>

#include "zr_text.h"

namespace zrinet {

namespace {

// The Transfer-Encoding headers' codings: chunked once and last frames by chunks; identity is no
// coding; any other is one that neither curl nor the caller undoes, so the body is unusable.
enum class Codings { None, Chunked, Unusable };

Codings CodingsOf(const std::vector<HeaderLine>& headers, bool& present) {
    Codings codings = Codings::None;
    present = false;
    for (const HeaderLine& h : headers) {
        if (!EqualsNoCase(h.name, "Transfer-Encoding")) continue;
        present = true;
        std::string_view rest = h.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            std::string_view name = zrtext::Trim(rest.substr(0, comma));
            name = zrtext::Trim(name.substr(0, name.find(';')));
            if (!name.empty() && !EqualsNoCase(name, "identity")) {
                codings = EqualsNoCase(name, "chunked") && codings == Codings::None ? Codings::Chunked : Codings::Unusable;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return codings;
}

}  // namespace

bool ParseLength(std::string_view text, long long& length) {
    const auto value = zrtext::ParseDigits(text, std::numeric_limits<long long>::max());
    if (!value) return false;
    length = static_cast<long long>(*value);
    return true;
}

bool DeclaredLength(const std::vector<HeaderLine>& headers, long long& length, bool& lengthByLayer) {
    length = -1;
    lengthByLayer = false;
    bool coded = false;
    const Codings codings = CodingsOf(headers, coded);
    if (codings == Codings::Unusable) return false;
    if (codings == Codings::Chunked) return true;  // the chunks frame the body; a length is not its own
    bool seen = false;
    for (const HeaderLine& h : headers) {
        if (!EqualsNoCase(h.name, "Content-Length")) continue;
        std::string_view rest = h.value;
        for (;;) {
            std::size_t comma = rest.find(',');
            long long value = 0;
            if (!ParseLength(zrtext::Trim(rest.substr(0, comma)), value)) return false;
            if (seen && value != length) return false;
            seen = true;
            length = value;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // curl reads a body with a Transfer-Encoding but no chunks to the close, whatever its length.
    lengthByLayer = coded && seen;
    return true;
}

}  // namespace zrinet
