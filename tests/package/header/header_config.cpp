// The public header defines nothing of the application's configuration: no WIN32_LEAN_AND_MEAN
// or NOMINMAX on Windows (so that <windows.h> included after it is whole), and no BOOL, TRUE or
// FALSE on POSIX.
#include "ZRInternet.h"

#if defined(WIN32_LEAN_AND_MEAN) || defined(NOMINMAX)
#error "ZRInternet.h configured <windows.h> for the application"
#endif

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
// Declared only when <windows.h> was included whole; min is its own macro without NOMINMAX.
static decltype(&ShellExecuteW) const kShell = &ShellExecuteW;
static const int kSmaller = min(1, 2);
int HeaderConfig() { return kSmaller + (kShell != nullptr ? 1 : 0); }
#else
#if defined(TRUE) || defined(FALSE) || defined(__stdcall)
#error "ZRInternet.h defined a name the application may define itself"
#endif
typedef long BOOL;  // free for the application: the header declares none
int HeaderConfig() { return sizeof(BOOL) == sizeof(long) ? 1 : 0; }
#endif
