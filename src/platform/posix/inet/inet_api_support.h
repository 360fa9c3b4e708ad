// Helpers shared by the exported internet-client calls.
#pragma once

#include <cwchar>
#include <new>
#include <string_view>

#include "inet_errors.h"
#include "posix/kernel/kernel_errors.h"
#include "posix/win32/win32_kernel.h"

namespace zrinet {

// Runs the body of an exported call in the platform's guard (an allocation failure becomes
// ERROR_NOT_ENOUGH_MEMORY and the call's failure value); any other exception becomes
// ERROR_INTERNET_INTERNAL_ERROR instead of crossing the C boundary.
template <class R, class F>
R Guarded(R failure, F&& body) {
    return zrposix::NoThrow(failure, [&]() -> R {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            Fail(ERROR_INTERNET_INTERNAL_ERROR);
            return failure;
        }
    });
}

// A text argument with a length in characters; 0 and all bits set mean "zero-terminated".
inline std::wstring_view TextArgument(LPCWSTR text, DWORD length) {
    if (text == nullptr) return {};
    if (length == 0 || length == 0xFFFFFFFFu) return std::wstring_view(text, std::wcslen(text));
    return std::wstring_view(text, length);
}

}  // namespace zrinet
