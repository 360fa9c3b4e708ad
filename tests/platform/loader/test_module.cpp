// A tiny module for the loader and version tests, built several times (with and without
// version data). Its DllMain, called by the platform's module entry, and the destructor of one
// static object report to the test program, which exports ZRAppTestRecord.
#include "zr_platform.h"

extern "C" __attribute__((weak)) void ZRAppTestRecord(const char* event, HINSTANCE module);

namespace {

void Record(const char* event, HINSTANCE module) {
    if (ZRAppTestRecord != nullptr) ZRAppTestRecord(event, module);
}

struct StaticObject {
    ~StaticObject() { Record("static destroyed", nullptr); }
} g_staticObject;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    Record(fdwReason == DLL_PROCESS_ATTACH ? "attach" : fdwReason == DLL_PROCESS_DETACH ? "detach" : "other",
           hinstDLL);
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) int ZRAppTestModuleValue() {
    return 42;
}
