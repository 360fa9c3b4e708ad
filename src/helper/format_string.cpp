/*
 * Formats wide text in a fixed stack buffer, so no result exceeds 1024 characters.
 */
#include "helper/format_string.h"

#include <cstdarg>
#include <cstddef>

#include "zr_platform.h"

namespace {
constexpr std::size_t kFormatBufferSize = 1025;
constexpr std::size_t kFormatMaxCount = 1024;
}  // namespace

std::wstring FormatString(const wchar_t* format, ...) {
    wchar_t buffer[kFormatBufferSize] = {};
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf_s(buffer, kFormatBufferSize, kFormatMaxCount, format, args);
    va_end(args);
    // A cut text reports -1 and passes this test; a count of exactly 1024 does not.
    if (written < static_cast<int>(kFormatMaxCount)) return buffer;
    return std::wstring();
}
