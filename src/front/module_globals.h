// The front's module-wide state and entry points.
#pragma once

#include "zr_platform.h"

// The library's own module handle, written once at process attach; read by GetVersion.
extern HINSTANCE g_hModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
