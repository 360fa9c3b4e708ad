// Last-error plumbing shared by the kernel and C runtime emulation. The one errno -> Win32
// translation lives in kernel_errors.cpp; every call that meets errno goes through it.
#pragma once

#include <cerrno>
#include <new>
#include <string>

#include "posix/win32/win32_kernel.h"

namespace zrposix {

// What kind of operation met errno: it decides between codes that POSIX does not tell apart.
enum class ErrnoOp {
    kGeneric,
    kFileCreate,  // EEXIST means a file collides with the name (ERROR_FILE_EXISTS)
    kDirCreate,   // EEXIST means the name is taken (ERROR_ALREADY_EXISTS); ENOENT: parent missing
};

// Translates `err` (for path operations, `utf8Path` tells a missing file from a missing
// directory on the way), sets the thread's last error and returns the code.
DWORD FailWithErrno(int err, ErrnoOp op = ErrnoOp::kGeneric, const std::string* utf8Path = nullptr);

// Sets the last error and returns `result`: the short form of every failing return.
template <class T>
inline T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// The one guard of the exported calls: runs the body of one, and a failed allocation inside it
// makes the call fail with ERROR_NOT_ENOUGH_MEMORY (and errno ENOMEM, for the C runtime's calls)
// and its failure value, as the system's calls do, instead of throwing into a caller that expects
// a C interface.
template <class T, class Body>
inline T NoThrow(T failure, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return Fail(ERROR_NOT_ENOUGH_MEMORY, failure);
    }
}

// The form for a call without a result.
template <class Body>
inline void NoThrow(Body&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace zrposix
