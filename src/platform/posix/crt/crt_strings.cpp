// _wcsicmp and _wtoi as the Windows C runtime does them in the "C" locale.

#include <climits>
#include <cwctype>

#include "posix/win32/win32_crt.h"

namespace {

// The "C" locale folds ASCII letters only; other characters compare by value.
wint_t FoldC(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wint_t>(c - L'A' + L'a') : static_cast<wint_t>(c); }

bool IsCSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace

extern "C" {

int __cdecl _wcsicmp(const wchar_t* string1, const wchar_t* string2) {
    for (;; ++string1, ++string2) {
        wint_t a = FoldC(*string1);
        wint_t b = FoldC(*string2);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

int __cdecl _wtoi(const wchar_t* str) {
    if (str == nullptr) return 0;
    while (IsCSpace(*str)) ++str;
    bool negative = false;
    if (*str == L'+' || *str == L'-') negative = *str++ == L'-';
    // Accumulate the magnitude with room for INT_MIN's; clamp once it is exceeded.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; *str >= L'0' && *str <= L'9'; ++str) {
        value = value * 10 + (*str - L'0');
        if (value > limit) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // extern "C"
