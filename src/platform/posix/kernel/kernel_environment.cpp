// GetEnvironmentVariableW over the C library's environment: names and values are UTF-8 there.

#include <cstdlib>
#include <cwchar>
#include <string>

#include "posix/win32/win32_kernel.h"
#include "zr_text.h"

extern "C" {

// Looks the name up as UTF-8 with getenv and widens the value into the caller's buffer. Failures
// return 0 with the last error set, but an empty value that fits also returns 0.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    if (lpName == nullptr || *lpName == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        const char* raw = std::getenv(zrtext::ToUtf8(lpName).c_str());
        if (raw == nullptr) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        const std::wstring value = zrtext::FromUtf8(raw);
        const std::size_t needed = value.size() + 1;
        // Here the count includes the terminator, unlike on success: "abc" returns 4 with nSize 3,
        // but 3 with nSize 4.
        if (lpBuffer == nullptr || needed > nSize) return static_cast<DWORD>(needed);
        std::wmemcpy(lpBuffer, value.c_str(), needed);
        return static_cast<DWORD>(value.size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // extern "C"
