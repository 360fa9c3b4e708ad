// The front's module-wide state and entry points.
#pragma once

#include <atomic>

#include "zr_platform.h"

// The library's own module handle, written once at process attach; read by GetVersion.
extern HINSTANCE g_hModule;
// Set at detach when the process is ending (Windows ends the other threads first); the
// host's teardown is then skipped and the system reclaims everything.
extern std::atomic<bool> g_bProcessEnding;

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
