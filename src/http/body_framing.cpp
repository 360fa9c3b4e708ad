// Content-Length and Transfer-Encoding texts, read as HTTP/1.1 frames a response.
#include "http/body_framing.h"

#include <cwctype>
#include <optional>

#include "zr_text.h"

namespace {
using zrtext::Trim;

constexpr std::uint64_t kMaxLength = 0x7FFFFFFFFFFFFFFFull;

bool ParseLength(std::wstring_view text, std::uint64_t& value) {
    const std::optional<std::uint64_t> parsed = zrtext::ParseDigits(text, kMaxLength);
    if (parsed) value = *parsed;
    return parsed.has_value();
}

bool SameNoCase(std::wstring_view text, std::wstring_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(lower[i])) return false;
    }
    return true;
}
}  // namespace

bool TakeContentLength(std::wstring_view text, bool& seen, std::uint64_t& length) {
    for (;;) {
        const std::size_t comma = text.find(L',');
        std::uint64_t value = 0;
        if (!ParseLength(Trim(text.substr(0, comma)), value)) return false;
        if (seen && value != length) return false;
        seen = true;
        length = value;
        if (comma == std::wstring_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

BodyCoding TakeTransferCodings(std::wstring_view text, BodyCoding before) {
    BodyCoding coding = before;
    for (;;) {
        const std::size_t comma = text.find(L',');
        std::wstring_view name = Trim(text.substr(0, comma));
        // A coding's parameters do not change what it is.
        name = Trim(name.substr(0, name.find(L';')));
        if (!name.empty() && !SameNoCase(name, L"identity")) {
            // Chunked goes last and once; nothing may be applied after it, and any other coding
            // would reach the file undone.
            coding = SameNoCase(name, L"chunked") && coding == BodyCoding::None ? BodyCoding::Chunked
                                                                                : BodyCoding::Unusable;
        }
        if (comma == std::wstring_view::npos) return coding;
        text.remove_prefix(comma + 1);
    }
}
