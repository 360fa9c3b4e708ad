// The one header that decides the platform for the library's own code.
//
// Windows: the system headers (kernel32, wininet, user32, oleaut32, version, the C runtime).
// POSIX: the project's declarations of the same names, implemented in src/platform/posix/.
// The library includes this header and never an OS header, and contains no #ifdef of its own.
#pragma once

#ifdef _WIN32
// The library's own code wants neither the rarely used parts of <windows.h> nor its min and max
// macros; an application's configuration is its own (the public header defines neither).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include "zrinternet/zr_platform_app.h"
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

// Nothing of the module runs beside the teardown at process exit (see ZRWatchProcessExit), and
// a module that installed a status callback is kept for good (below): no exit-time case.
inline bool ZRProcessExiting() { return false; }

// The system's internet client may call a handle's status callback after InternetCloseHandle
// has returned: a request closed while its send or read was pending reports (HANDLE_CLOSING) from
// the client's own worker once that call comes back, and nothing tells when the last such call has
// left the module. So a module that installs a status callback stays loaded for the rest of the
// process (and with it the client, whose workers would otherwise outlive it too). True: such
// calls may still come while the process exits, when the module's statics are torn down.
inline bool ZRKeepModuleForStatusCallbacks(const void* codeInModule) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCWSTR>(codeInModule), &module);
    return true;
}

// The library's own lines on standard error (the C runtime's stream; a closed pipe fails the
// write).
inline void ZRWriteStandardError(const char* data, size_t size) {
    fwrite(data, 1, size, stderr);
    fflush(stderr);
}
#else
#include "posix/win32/win32_types.h"
#include "zrinternet/zr_platform_app.h"
#include "posix/win32/win32_kernel.h"
#include "posix/win32/win32_crt.h"
#include "posix/win32/win32_inet.h"
#include "posix/win32/win32_version.h"
#include "posix/win32/win32_loader.h"

#define ZR_EXPORT __attribute__((visibility("default")))

// A path that begins with '/' starts at the root, which exists.
inline constexpr bool ZRLeadingSeparatorIsRoot = true;

// exit() runs the modules' teardown while the other threads still run; see
// ZRPlatformWatchProcessExit.
inline void ZRWatchProcessExit() { ZRPlatformWatchProcessExit(); }

// True once exit() has begun (the mark of ZRWatchProcessExit): the other threads, the internet
// client's I/O thread and the module's own closer among them, still run and may still call the
// module while its statics are torn down.
inline bool ZRProcessExiting() { return ZRPlatformProcessExiting() != FALSE; }

// The platform's internet client waits, in InternetCloseHandle, for the deliveries of the handle
// already under way and gives HANDLE_CLOSING on the closing thread: nothing calls the module
// after its handles are closed, and it may be unloaded.
inline bool ZRKeepModuleForStatusCallbacks(const void*) { return false; }

// The library's own lines on standard error, written past stdio; a reader that has gone away
// fails the write instead of raising SIGPIPE in the application.
inline void ZRWriteStandardError(const char* data, size_t size) { ZRPlatformWriteStandardError(data, size); }
#endif
