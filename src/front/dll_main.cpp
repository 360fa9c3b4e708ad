// The module entry: records the library's own module handle at process attach, and notes at
// detach whether the process is ending rather than unloading the library.
#include "front/module_globals.h"

HINSTANCE g_hModule = nullptr;
std::atomic<bool> g_bProcessEnding{false};

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        g_hModule = hinstDLL;
        DisableThreadLibraryCalls(hinstDLL);
    } else if (fdwReason == DLL_PROCESS_DETACH && lpvReserved != nullptr) {
        // The system has already ended every other thread, possibly inside one of our locks;
        // the host's teardown (which runs after this) must not wait for or lock anything.
        g_bProcessEnding.store(true);
    }
    return TRUE;
}
