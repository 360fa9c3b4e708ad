// The pieces of the Windows C runtime that the library uses, for the POSIX build
// (implemented in libzrplatform, crt_*.cpp). Behaviour follows the Windows CRT in the "C" locale.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "win32_types.h"

// Count argument of the _s formatting functions: write as much as fits, then terminate.
#define _TRUNCATE (static_cast<std::size_t>(-1))

extern "C" {

// 0 when the path exists and allows `mode` (0 exists, 2 write, 4 read, 6 both); else -1 and errno.
ZRPLATFORM_API int __cdecl _waccess(const wchar_t* path, int mode);

// Compares case-insensitively, character by character after towlower in the "C" locale
// (so only ASCII letters fold). Result sign as wcscmp.
ZRPLATFORM_API int __cdecl _wcsicmp(const wchar_t* string1, const wchar_t* string2);

// Leading white space, optional sign, decimal digits up to the first non-digit; 0 when there are
// none. Values out of range clamp to INT_MAX / INT_MIN.
ZRPLATFORM_API int __cdecl _wtoi(const wchar_t* str);

// Windows format semantics: %s and %c take wide arguments, %S and %C narrow ones (%ls/%hs too).
// Writes at most min(count, sizeOfBuffer - 1) characters plus a terminator; returns the length,
// or -1 when the text was cut (count == _TRUNCATE or count < sizeOfBuffer) or did not fit
// (then the buffer holds an empty string and errno is ERANGE).
ZRPLATFORM_API int __cdecl _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count,
                                         const wchar_t* format, va_list argptr);
ZRPLATFORM_API int __cdecl _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count,
                                        const wchar_t* format, ...);
// As _vsnwprintf_s with count _TRUNCATE, except that text that does not fit is an error:
// the buffer becomes empty and the result is -1.
ZRPLATFORM_API int __cdecl swprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, const wchar_t* format, ...);

// Writes the bytes to standard error (file descriptor 2, past any stdio buffer). A reader that
// has gone away fails the write without a SIGPIPE for the process.
ZRPLATFORM_API void ZRPlatformWriteStandardError(const char* data, std::size_t size);

}  // extern "C"
