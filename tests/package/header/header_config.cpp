// The public header defines nothing of the application's configuration: no WIN32_LEAN_AND_MEAN
// on Windows (so that <windows.h> is whole, as the application included it), and no BOOL, TRUE
// or FALSE on POSIX. (mingw-w64's own <windows.h> defines NOMINMAX for C++.)
#include "ZRInternet.h"

#ifdef WIN32_LEAN_AND_MEAN
#error "ZRInternet.h configured <windows.h> for the application"
#endif

#ifdef _WIN32
#include <windows.h>
// Declared by <shellapi.h>, which a lean <windows.h> leaves out.
static_assert(sizeof(&ShellExecuteW) == sizeof(void*), "ShellExecuteW is declared");
int HeaderConfig() { return 1; }
#else
#if defined(TRUE) || defined(FALSE) || defined(__stdcall)
#error "ZRInternet.h defined a name the application may define itself"
#endif
typedef long BOOL;  // free for the application: the header declares none
int HeaderConfig() { return sizeof(BOOL) == sizeof(long) ? 1 : 0; }
#endif
