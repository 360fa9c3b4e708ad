// Text helpers shared by the POSIX platform layer, the library and the command-line tools:
// UTF-8 to and from the wide strings (UTF-16 where wchar_t has 16 bits, UTF-32 where it has 32),
// control characters, trimming and decimal digits. Header only and free of platform calls, so
// each library that uses it keeps its own hidden copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zrtext {

inline constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Decodes the code point at text[i] and advances i past it; nullopt (i unchanged) on a malformed
// sequence: a bad lead or continuation byte, a cut sequence, an overlong form, a surrogate or a
// value beyond U+10FFFF.
inline std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    char32_t cp;
    char32_t minimum;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if ((byte & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte & 0x3F);
    }
    if (cp < minimum || !IsScalarValue(cp)) return std::nullopt;
    i += extra + 1;
    return cp;
}

// Appends one code point; a value that is no scalar value becomes U+FFFD.
inline void AppendUtf8(std::string& out, char32_t cp) {
    if (!IsScalarValue(cp)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Appends one scalar value, as a surrogate pair where wchar_t has 16 bits.
inline void AppendWide(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

// Unpaired surrogates and invalid code points become U+FFFD.
inline std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto cp = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            cp &= 0xFFFF;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Each byte that does not begin a well-formed sequence becomes one U+FFFD; nothing is dropped.
inline std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto cp = DecodeUtf8(text, i)) {
            AppendWide(out, *cp);
        } else {
            AppendWide(out, kReplacement);
            ++i;
        }
    }
    return out;
}

// Fails on malformed UTF-8 instead of replacing it.
inline std::optional<std::wstring> FromUtf8Strict(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto cp = DecodeUtf8(text, i);
        if (!cp) return std::nullopt;
        AppendWide(out, *cp);
    }
    return out;
}

// C0 controls and DEL: never part of a URL, a header or an agent string.
constexpr bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

constexpr bool HasControl(std::wstring_view text) {
    for (wchar_t c : text)
        if (IsControl(c)) return true;
    return false;
}

// The blanks of an HTTP header line (optional white space): space and horizontal tab.
inline constexpr std::string_view kBlanks = " \t";

constexpr bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

// Without the given characters at either end (by default the blanks).
constexpr std::string_view Trim(std::string_view text, std::string_view blanks = kBlanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr std::wstring_view Trim(std::wstring_view text, std::wstring_view blanks = L" \t") {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr std::string_view TrimLeading(std::string_view text, std::string_view blanks = kBlanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

constexpr bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

namespace detail {
template <class Char, class Unsigned>
constexpr std::optional<std::uint64_t> ParseDigitsOf(std::basic_string_view<Char> text, std::uint64_t max) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (Char c : text) {
        if (!IsDigit(static_cast<char32_t>(static_cast<Unsigned>(c)))) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - Char('0'));
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
}  // namespace detail

// The value of a nonempty run of ASCII decimal digits; nullopt for any other character or for
// a value above `max`.
constexpr std::optional<std::uint64_t> ParseDigits(std::string_view text, std::uint64_t max = UINT64_MAX) {
    return detail::ParseDigitsOf<char, unsigned char>(text, max);
}

constexpr std::optional<std::uint64_t> ParseDigits(std::wstring_view text, std::uint64_t max = UINT64_MAX) {
    return detail::ParseDigitsOf<wchar_t, std::make_unsigned_t<wchar_t>>(text, max);
}

}  // namespace zrtext
