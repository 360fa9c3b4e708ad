// The version API subset for the POSIX build (what Version.dll offers on Windows), implemented
// in libzrplatform (version_*.cpp) and reached through LoadLibraryW(L"Version.dll").
//
// A module's version lives in the module file itself: an ELF note of owner "ZRVersion" with the
// four 16-bit version fields and the file description, written at build time by
// zr_add_version_data (cmake/ZRVersionData.cmake). These calls read it back from the file.
#pragma once

#include "win32_types.h"

typedef UINT* PUINT;

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_UNKNOWN 0x00000000u
#define VFT_DLL 0x00000002u

#ifndef ERROR_BAD_FORMAT
#define ERROR_BAD_FORMAT 11u
#endif

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

extern "C" {

// The size of the version block of the file, 0 on failure: ERROR_FILE_NOT_FOUND (and the other
// open errors) for a file that cannot be read, ERROR_BAD_FORMAT for one that is not a well-formed
// ELF file, ERROR_RESOURCE_TYPE_NOT_FOUND for one without version data. *lpdwHandle is set to 0.
ZRPLATFORM_API DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Fills lpData with the version block; dwLen smaller than the block: ERROR_INSUFFICIENT_BUFFER.
ZRPLATFORM_API BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen,
                                               LPVOID lpData);
// Sub-blocks: L"\\" (the VS_FIXEDFILEINFO, length in bytes), L"\\VarFileInfo\\Translation"
// (one language/code-page pair), L"\\StringFileInfo\\<lang-cp>\\FileDescription" (a string,
// length in characters with the terminator). Anything else: FALSE.
ZRPLATFORM_API BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer,
                                          PUINT puLen);

}  // extern "C"
