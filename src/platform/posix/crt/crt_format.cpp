// _vsnwprintf_s, _snwprintf_s and swprintf_s with Windows format semantics on glibc.
//
// The Windows CRT reads %s and %c in a wide format as wide arguments and %S / %C as narrow;
// glibc reads them the other way round. Each conversion is rewritten to glibc's spelling with
// an explicit length (%ls / %lc wide, %s / %c narrow); MSVC's I64, I32, I and w prefixes become
// ll, nothing, z and l. The text is formatted into scratch space one character longer than the
// caller's limit, which tells whether it fits, and copied out by the CRT's rules.

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "posix/kernel/kernel_errors.h"
#include "posix/win32/win32_crt.h"

namespace {

bool IsFlagOrWidth(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\'' || c == L'*' || c == L'.' ||
           (c >= L'0' && c <= L'9');
}

// Copies one conversion (after its '%') at `in`, rewritten; returns the position after it.
const wchar_t* TranslateConversion(const wchar_t* in, std::wstring& out) {
    while (IsFlagOrWidth(*in)) out += *in++;
    enum { kNone, kNarrow, kWide } width = kNone;
    std::wstring length;
    for (;;) {
        if (in[0] == L'I' && in[1] == L'6' && in[2] == L'4') {
            length = L"ll";
            in += 3;
        } else if (in[0] == L'I' && in[1] == L'3' && in[2] == L'2') {
            in += 3;
        } else if (*in == L'I') {
            length = L"z";
            ++in;
        } else if (*in == L'h') {
            width = kNarrow;
            length += *in++;
        } else if (*in == L'l' || *in == L'w') {
            width = kWide;
            length += L'l';
            ++in;
        } else if (*in == L'L' || *in == L'z' || *in == L'j' || *in == L't') {
            length += *in++;
        } else {
            break;
        }
    }
    wchar_t conversion = *in;
    if (conversion == L'\0') return in;
    ++in;
    if (conversion == L's' || conversion == L'c' || conversion == L'S' || conversion == L'C') {
        bool wide = width == kWide || (width == kNone && (conversion == L's' || conversion == L'c'));
        out += wide ? L"l" : L"";
        out += static_cast<wchar_t>(conversion == L'S' || conversion == L's' ? L's' : L'c');
        return in;
    }
    out += length;
    out += conversion;
    return in;
}

std::wstring TranslateFormat(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* in = format; *in != L'\0';) {
        if (*in != L'%') {
            out += *in++;
            continue;
        }
        out += *in++;
        if (*in == L'%') {
            out += *in++;
            continue;
        }
        in = TranslateConversion(in, out);
    }
    return out;
}

// Formats at most `limit` + 1 characters, enough to tell whether the text fits in `limit`.
// False when the arguments cannot be formatted (errno says why). When the text is longer,
// glibc has written its first `limit` + 1 characters and returns -1 leaving errno alone.
bool FormatPrefix(const std::wstring& format, va_list args, std::size_t limit, std::wstring& text) {
    std::vector<wchar_t> scratch(limit + 2, L'\0');
    va_list copy;
    va_copy(copy, args);
    errno = 0;
    int n = std::vswprintf(scratch.data(), scratch.size(), format.c_str(), copy);
    va_end(copy);
    if (n < 0 && errno != 0) return false;
    std::size_t length = n >= 0 ? static_cast<std::size_t>(n) : limit + 1;
    text.assign(scratch.data(), length);
    return true;
}

int Fail(wchar_t* buffer, std::size_t size, int err) {
    if (buffer != nullptr && size > 0) buffer[0] = L'\0';
    errno = err;
    return -1;
}

int FormatText(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, bool truncateIsError,
               const wchar_t* format, va_list args) {
    if (buffer == nullptr || sizeOfBuffer == 0 || format == nullptr) return Fail(buffer, sizeOfBuffer, EINVAL);
    // Truncation is allowed with _TRUNCATE, or when count itself leaves room for the terminator.
    const bool mayTruncate = !truncateIsError && (count == _TRUNCATE || count < sizeOfBuffer);
    const std::size_t limit = (count != _TRUNCATE && count < sizeOfBuffer) ? count : sizeOfBuffer - 1;
    std::wstring text;
    if (!FormatPrefix(TranslateFormat(format), args, limit, text)) return Fail(buffer, sizeOfBuffer, errno);
    if (text.size() <= limit) {
        std::wmemcpy(buffer, text.data(), text.size());
        buffer[text.size()] = L'\0';
        return static_cast<int>(text.size());
    }
    if (!mayTruncate) return Fail(buffer, sizeOfBuffer, ERANGE);
    std::wmemcpy(buffer, text.data(), limit);
    buffer[limit] = L'\0';
    return -1;
}

// The body of the three exported calls; out of memory, the buffer is left empty.
int FormatInto(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, bool truncateIsError,
               const wchar_t* format, va_list args) {
    return zrposix::NoThrow(-1, [&] {
        try {
            return FormatText(buffer, sizeOfBuffer, count, truncateIsError, format, args);
        } catch (const std::bad_alloc&) {
            if (buffer != nullptr && sizeOfBuffer > 0) buffer[0] = L'\0';
            throw;
        }
    });
}

}  // namespace

extern "C" {

int __cdecl _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format,
                          va_list argptr) {
    return FormatInto(buffer, sizeOfBuffer, count, false, format, argptr);
}

int __cdecl _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatInto(buffer, sizeOfBuffer, count, false, format, args);
    va_end(args);
    return result;
}

int __cdecl swprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatInto(buffer, sizeOfBuffer, _TRUNCATE, true, format, args);
    va_end(args);
    return result;
}

}  // extern "C"
