// Shortens the library's pacing and pause waits in test programs that walk many downloads:
// a wait of less than a second on one object (the 500 ms read wait, the 200 ms pause poll) lasts
// a fiftieth of its time. Waits of a second or more (the 3000 ms stop bound) and infinite waits
// are unchanged, so what the library does is the same, only sooner. The program's definition
// takes precedence over the platform layer's, which it calls.
#include <dlfcn.h>

#include "fast_waits.h"

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept {
    using Wait = DWORD (*)(HANDLE, DWORD);
    static const Wait real = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "WaitForSingleObject"));
    return real(handle, inetdouble::FastWaitMs(milliseconds));
}
