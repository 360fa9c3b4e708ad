// The bounded wide formatter of the request headers.
#pragma once

#include <string>

// The text of `format` and its arguments, as _vsnwprintf_s makes it with a count of 1024:
// whole up to 1023 characters, cut to its first 1024 when longer, empty at exactly 1024.
std::wstring FormatString(const wchar_t* format, ...);
