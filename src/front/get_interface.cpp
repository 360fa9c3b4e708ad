// The module's one export: the process-wide host, constructed on the first call (exactly
// once, also when threads race for it) and destroyed when the library is unloaded, before the
// registry of live tasks, which exists from load on.
#include "front/internet_host.h"

extern "C" ZR_EXPORT IZRInternet* ZRInternet_GetInterface(void) {
    static CZRInternetHost host;
    return &host;
}
