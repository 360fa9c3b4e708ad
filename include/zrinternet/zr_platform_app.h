// The platform as an application of ZRInternet sees it: base types, message-only windows and
// OLE Automation strings. On Windows these come from the system headers, included as the
// application has configured them; elsewhere from the declarations beside this header, whose
// functions libzrplatform provides.
#ifndef ZRINTERNET_PLATFORM_APP_H
#define ZRINTERNET_PLATFORM_APP_H

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#else
#include "win32_types.h"
#include "win32_user.h"
#include "win32_oleaut.h"
#endif

#endif  // ZRINTERNET_PLATFORM_APP_H
