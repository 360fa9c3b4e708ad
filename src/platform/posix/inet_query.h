// The answers of HttpQueryInfoW from a response head (pure): which value a level names, and its
// copy into the caller's buffer. Lengths are bytes. A buffer that is missing or too small gets
// ERROR_INSUFFICIENT_BUFFER with the length needed; a repeated header is chosen by its index.
#pragma once

#include <string>

#include "inet_head.h"
#include "win32_inet.h"

namespace zrinet {

// The value of `attribute` (a level without its modifier flags) in `head`: ERROR_SUCCESS, or
// ERROR_HTTP_HEADER_NOT_FOUND. For a header level, `index` (when given) picks the occurrence
// (0 for the first) and on success is advanced past it.
DWORD HeadValue(const ResponseHead& head, DWORD attribute, DWORD modifiers, LPDWORD index, std::string& value);

// The value as a 32-bit number, 4 bytes long: ERROR_HTTP_INVALID_HEADER when it is none.
DWORD CopyOutNumber(const std::string& value, LPVOID buffer, LPDWORD length);

// The value as wide text (its bytes read as ISO-8859-1) with a terminator. On success `length`
// is the text's size without the terminator; when too small, the size needed with it.
DWORD CopyOutText(const std::string& value, LPVOID buffer, LPDWORD length);

}  // namespace zrinet
