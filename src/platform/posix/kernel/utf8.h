// Conversions between the library's wide strings (UTF-32 wchar_t on this target) and the UTF-8
// that the OS and the wire use. Invalid input is replaced with U+FFFD, never dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace zrposix {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

}  // namespace zrposix
