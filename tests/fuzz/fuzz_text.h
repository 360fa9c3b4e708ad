// Text from fuzzer bytes: a byte below 0xF8 is that character (so URLs stay mostly readable and
// mutate well); 0xF8..0xFF and two more bytes make one character up to 0x1FFFFF, which reaches
// non-BMP characters, lone surrogates and values beyond Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrfuzz {

std::wstring WideFromBytes(std::string_view bytes);

// Splits data at the first byte equal to `separator`: the part before it goes to `head`.
std::string_view TakeUntil(std::string_view& data, char separator);

}  // namespace zrfuzz
