// The module's one export: the process-wide host, constructed on the first call (exactly
// once, also when threads race for it) and torn down when the library is unloaded, before the
// registry of live tasks, which exists from load on.
//
// Teardown order (both builds; see src/platform/posix/kernel/threads.md): the host is the last static
// of the module to be constructed, so its teardown runs first. It refuses new work, destroys
// every listed task (each waits for its worker's end, or abandons it after 3000 ms) and waits for
// the reaper. Only then do the registry and the other statics go. Every worker and the reaper
// hold a reference to the module while they run its code, so an unload completes only once no
// thread of ours is left in it; at process exit on Windows the system has already ended them.
#include <new>

#include "front/internet_host.h"
#include "front/module_globals.h"

namespace {

// Holds the host in storage of its own, so that its teardown can be left out when the process
// is ending on Windows (threads ended inside our locks; nothing may be waited for then), and its
// members kept when exit() runs on POSIX: the application's other threads still run then and may
// still call in; they are refused, on a lock and lists that stay until the process ends.
class CHostInstance {
public:
    CHostInstance() { m_pHost = new (&m_storage) CZRInternetHost; }
    ~CHostInstance() {
        if (g_bProcessEnding.load()) return;
        if (ZRProcessExiting()) {
            m_pHost->Shutdown();
            return;
        }
        m_pHost->~CZRInternetHost();
    }
    CHostInstance(const CHostInstance&) = delete;
    CHostInstance& operator=(const CHostInstance&) = delete;
    CZRInternetHost* Get() const { return m_pHost; }

private:
    alignas(CZRInternetHost) unsigned char m_storage[sizeof(CZRInternetHost)];
    CZRInternetHost* m_pHost;
};

}  // namespace

extern "C" ZR_EXPORT IZRInternet* ZRInternet_GetInterface(void) {
    static CHostInstance host;
    // Registered after the host's teardown, so that at exit() it runs first.
    static const bool watching = (ZRWatchProcessExit(), true);
    (void)watching;
    return host.Get();
}
