// The platform as an application of the library sees it: base types, message-only windows and
// OLE Automation strings. On Windows these come from the system headers; elsewhere from the
// project's own platform layer (libzrplatform), which plays the part of the system DLLs.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <oleauto.h>
#else
#include "posix/win32_types.h"
#include "posix/win32_user.h"
#include "posix/win32_oleaut.h"
#endif
