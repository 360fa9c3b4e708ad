// The one header that decides the platform for the library's own code.
//
// Windows: the system headers (kernel32, wininet, user32, oleaut32, version, the C runtime).
// POSIX: the project's declarations of the same names, implemented in src/platform/posix/.
// The library includes this header and never an OS header, and contains no #ifdef of its own.
#pragma once

#include "zr_platform_app.h"

#ifdef _WIN32
#include <wininet.h>
#include <winver.h>
#include <process.h>
#include <io.h>
#include <wchar.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>

// Marks the module's one exported function.
#define ZR_EXPORT __declspec(dllexport)

// A path that begins with a separator names no directory of its own here (drive root, UNC).
inline constexpr bool ZRLeadingSeparatorIsRoot = false;

// Windows ends every other thread before a process's modules are torn down: nothing to watch.
inline void ZRWatchProcessExit() {}

// Runs application code on a thread, marked for the platform's TerminateThread. Windows needs
// no mark.
template <class F>
inline void ZRCallApplication(F&& call) {
    call();
}
#else
#include "posix/win32_kernel.h"
#include "posix/win32_crt.h"
#include "posix/win32_inet.h"
#include "posix/win32_version.h"
#include "posix/win32_loader.h"

#define ZR_EXPORT __attribute__((visibility("default")))

// A path that begins with '/' starts at the root, which exists.
inline constexpr bool ZRLeadingSeparatorIsRoot = true;

// exit() runs the modules' teardown while the other threads still run; see
// ZRPlatformWatchProcessExit.
inline void ZRWatchProcessExit() { ZRPlatformWatchProcessExit(); }

// Runs application code on a thread, marked for the platform's TerminateThread. POSIX has no
// safe forced termination: TerminateThread abandons a worker that is inside application code instead. When
// the call returns to an abandoned worker, ZRPlatformLeaveApplication throws
// zrposix::ThreadAbandoned, which unwinds the worker to its thread entry without touching the
// object it served (see posix/kernel_threads.cpp).
template <class F>
inline void ZRCallApplication(F&& call) {
    ZRPlatformEnterApplication();
    try {
        call();
    } catch (...) {
        ZRPlatformLeaveApplicationNoThrow();
        throw;
    }
    ZRPlatformLeaveApplication();
}
#endif
