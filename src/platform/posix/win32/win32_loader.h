// The module and loader subset of kernel32 for the POSIX build, implemented in libzrplatform
// (loader_*.cpp).
//
// An HMODULE is the load address of a shared object (or of the program) as the dynamic loader
// reports it (dladdr's dli_fbase); the file path is found again from it. LoadLibraryW maps
// L"Version.dll" to libzrplatform itself, which implements the version API; any other name is
// a file name for the dynamic loader.
#pragma once

#include "win32_types.h"

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

extern "C" {

// Null: the program. A name: a loaded module whose path or file name equals it.
ZRPLATFORM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// With FROM_ADDRESS, lpModuleName is an address inside the module. Without UNCHANGED_REFCOUNT
// the module is referenced as by LoadLibraryW and must be released with FreeLibrary.
ZRPLATFORM_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The absolute path; null hModule is the program. A buffer that is too small receives the cut
// path with a terminator, the result is nSize and the last error ERROR_INSUFFICIENT_BUFFER.
// 0 on failure (ERROR_MOD_NOT_FOUND for a value that is not a loaded module).
ZRPLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

ZRPLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// Ordinals are not supported (ERROR_PROC_NOT_FOUND).
ZRPLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Releases one reference taken by LoadLibraryW or GetModuleHandleExW.
ZRPLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Thread notifications are never sent on this platform: always TRUE.
ZRPLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

}  // extern "C"
