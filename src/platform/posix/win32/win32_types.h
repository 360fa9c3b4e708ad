// Win32 base types, calling-convention macros and common constants for the POSIX build: the
// application's subset (zrinternet/win32_types.h) plus what the library and the platform layer
// use internally. Widths follow the Windows ABI (BOOL is int).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zrinternet/win32_types.h"

#define __stdcall
#define __cdecl

typedef int BOOL;
typedef int INT;
// Fixed at 32 bits because unsigned long is 64 bits wide on common 64-bit POSIX systems.
typedef std::uint32_t ULONG;
typedef std::uint16_t USHORT;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t ULONG_PTR;
// Pointer-sized despite its name, unlike the 32-bit DWORD, so a context value can carry an
// object's address.
typedef std::uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef void VOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef BYTE* LPBYTE;
typedef char CHAR;
typedef WCHAR* LPWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const OLECHAR* LPCOLESTR;

typedef void* HANDLE;
typedef HINSTANCE HMODULE;
// Takes no arguments as declared, so cast the result of GetProcAddress to the function's real type
// before calling it.
typedef LONG_PTR (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// CreateFileW reports failure with this value, while CreateEventW returns null, so a null test
// alone misses a failed open.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define INFINITE 0xFFFFFFFFu

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
// For 0x00020001, HIWORD gives 2 and LOWORD gives 1. Bits above the lowest 32 are dropped. A
// pointer argument does not compile, since static_cast cannot turn it into an integer.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

typedef SYSTEMTIME* LPSYSTEMTIME;

// Error codes (GetLastError), as Windows numbers them.
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_IO_PENDING 997u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_INVALID_THREAD_ID 1444u
