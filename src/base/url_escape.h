// The percent-escaping of a request target, one rule for the library and the POSIX internet
// client: a URL carries printable ASCII as it is, except space and "<>\^`{|}; every other byte
// of the text's UTF-8 (the controls, those, DEL, every byte of a non-ASCII character) travels as
// %XX in upper-case hex. A '%' travels as it is, so an escape already in the text stays one.
#pragma once

#include <string>
#include <string_view>

#include "zr_text.h"

namespace zrtext {

constexpr bool UrlByteTravelsAsIs(unsigned char b) {
    return b > 0x20 && b < 0x7F &&
           std::string_view("\"<>\\^`{|}").find(static_cast<char>(b)) == std::string_view::npos;
}

// Appends the UTF-8 of `text` (unpaired surrogates and invalid code points as U+FFFD), escaped.
inline void AppendUrlEscaped(std::string& out, std::wstring_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : ToUtf8(text)) {
        if (UrlByteTravelsAsIs(b)) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
}

// As AppendUrlEscaped, widened: the result is ASCII.
inline std::wstring UrlEscaped(std::wstring_view text) {
    std::string out;
    AppendUrlEscaped(out, text);
    return std::wstring(out.begin(), out.end());
}

}  // namespace zrtext
