// Conversions between the UTF-8 of the command line and terminal and the library's wide strings
// (UTF-16 where wchar_t has 16 bits, UTF-32 where it has 32).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zrget {

// Fails on malformed UTF-8 (bad sequence, overlong form, surrogate, beyond U+10FFFF).
std::optional<std::wstring> Utf8ToWide(std::string_view text);

// Unpaired surrogates and invalid code points become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace zrget
