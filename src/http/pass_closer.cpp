#include "http/pass_closer.h"

#include "http/internet_http.h"

#include "helper/module_thread.h"
#include "scope_guard.h"

using ZRHelper::CUniqueInternet;

void ClosePassHandles(const CPassHandles& handles) noexcept {
    if (handles.request != nullptr) InternetCloseHandle(handles.request);
    if (handles.connect != nullptr) InternetCloseHandle(handles.connect);
    if (handles.session != nullptr) {
        InternetSetStatusCallbackW(handles.session, nullptr);
        InternetCloseHandle(handles.session);
    }
}

namespace {

// Holds the process's closer. It is deleted with the module's statics only where those go
// (CCallbackStatic: at an unload, not at the process's end nor where the module stays loaded
// for the internet client's late notifications) and only while no thread of it runs; no lock
// is taken here (at process exit on Windows that thread may have been ended inside one).
class CProcessCloser {
public:
    CProcessCloser() : m_pCloser(new CPassCloser) {}
    ~CProcessCloser() {
        if (!CallbackStaticsKept() && !m_pCloser->Running()) delete m_pCloser;
    }
    CProcessCloser(const CProcessCloser&) = delete;
    CProcessCloser& operator=(const CProcessCloser&) = delete;
    CPassCloser& Get() const { return *m_pCloser; }

private:
    CPassCloser* m_pCloser;
};

// Made at load, so that its end comes after the host's teardown and, at exit() on POSIX, after
// the platform's exit mark (which keeps the closer's thread from unloading the module then).
CProcessCloser g_processCloser;
// Host teardowns under way (CRefusal).
std::atomic<int> g_refusals{0};

}  // namespace

CPassCloser::CPassCloser()
    : m_hIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CPassCloser::~CPassCloser() {
    // The module's last reference may be dropped by the thread itself, which then runs this; it
    // has left everything of this object by then.
    if (m_hThread && m_threadId != GetCurrentThreadId()) WaitForSingleObject(m_hThread.get(), INFINITE);
}

CPassCloser& CPassCloser::Process() { return g_processCloser.Get(); }

bool CPassCloser::DrainProcess(DWORD boundMs) noexcept { return Process().Drain(boundMs); }

CPassCloser::CRefusal::CRefusal() { ++g_refusals; }
CPassCloser::CRefusal::~CRefusal() { --g_refusals; }

bool CPassCloser::Hand(CPassSlot& slot) noexcept {
    if (slot.empty() || g_refusals.load() > 0) return false;
    CCritSecLock lock(&m_lock);
    if (!m_bRunning.load() && !StartThreadLocked()) return false;
    m_queue.splice(m_queue.end(), slot, slot.begin());
    return true;
}

bool CPassCloser::StartThreadLocked() noexcept {
    if (!m_hIdle) return false;
    ResetEvent(m_hIdle.get());
    zrbase::CScopeGuard idleAgain([this] { SetEvent(m_hIdle.get()); });
    unsigned threadId = 0;
    // No thread (out of memory included): the caller closes the handles itself.
    ZRHelper::CUniqueThread thread = ZRHelper::StartModuleThread<CPassCloser, &CPassCloser::CloseUntilEmpty>(this, &threadId);
    if (!thread) return false;
    idleAgain.release();
    // The previous thread, if any, has left this object.
    m_hThread = std::move(thread);
    m_threadId = threadId;
    m_bRunning.store(true);
    return true;
}

bool CPassCloser::Drain(DWORD timeoutMs) noexcept {
    HANDLE ends[2] = {m_hIdle.get(), nullptr};
    {
        CCritSecLock lock(&m_lock);
        if (!m_bRunning.load()) return true;
        ends[1] = m_hThread.get();
    }
    if (ends[0] == nullptr) return false;
    DWORD waited = WaitForMultipleObjects(ends[1] != nullptr ? 2 : 1, ends, FALSE, timeoutMs);
    return waited == WAIT_OBJECT_0 || waited == WAIT_OBJECT_0 + 1;
}

void CPassCloser::CloseUntilEmpty() noexcept {
    for (;;) {
        CPassSlot pass;  // its node is freed outside the lock
        {
            CCritSecLock lock(&m_lock);
            if (m_queue.empty()) {
                m_bRunning.store(false);
                SetEvent(m_hIdle.get());
                return;
            }
            pass.splice(pass.end(), m_queue, m_queue.begin());
        }
        ClosePassHandles(pass.front());
    }
}

bool WaitForPassCloses(DWORD timeoutMs) noexcept { return CPassCloser::DrainProcess(timeoutMs); }
