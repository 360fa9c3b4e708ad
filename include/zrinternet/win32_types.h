// The Win32 base types that ZRInternet's interface and the message-window calls use, for
// POSIX builds, where libzrplatform plays the part of the system DLLs. Widths follow the
// Windows ABI (DWORD 32 bits, WORD 16, BYTE 8); pointers and handles are native width.
//
// Only what an application needs to use the interface is declared here, so that the header
// sits beside other system headers: BOOL, TRUE and FALSE are left out (X11's <X11/Xmd.h>, for
// one, has a BOOL of its own); the calls that return a Win32 BOOL are declared returning int.
#ifndef ZRINTERNET_WIN32_TYPES_H
#define ZRINTERNET_WIN32_TYPES_H

#include <stdint.h>

// Calling conventions do not exist on this target: the macros are empty.
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

// Functions of libzrplatform, the POSIX stand-in for kernel32, user32 and oleaut32.
#ifndef ZRPLATFORM_API
#define ZRPLATFORM_API __attribute__((visibility("default")))
#endif

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef unsigned char BYTE;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef void* LPVOID;
typedef wchar_t WCHAR;
typedef WCHAR OLECHAR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* BSTR;

struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;

// A date and time; as the If-Modified-Since date of a start it is UTC.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct POINT {
    LONG x;
    LONG y;
};

#endif  // ZRINTERNET_WIN32_TYPES_H
