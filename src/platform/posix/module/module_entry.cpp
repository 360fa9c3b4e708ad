// The module's load and unload entry: the dynamic loader runs these as the module's
// initialiser and finaliser, and they call the module's DllMain as Windows does for a DLL.
//
// Order: the loader runs this file's initialiser in link order with the module's C++ static
// initialisers; this file comes first, so DllMain(DLL_PROCESS_ATTACH) may not rely on the
// module's dynamically initialised statics. At dlclose, and at exit for a module loaded with
// the program, the finaliser runs before the module's static destructors; for a module that
// is still dlopen'ed at exit it runs after them. DllMain's result at attach cannot refuse the
// load here and is ignored.
#include "posix/win32/win32_loader.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

namespace {

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

__attribute__((constructor)) void ZRModuleAttach() {
    DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void ZRModuleDetach() {
    DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
