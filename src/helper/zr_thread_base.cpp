#include "zr_thread_base.h"

#include <atomic>
#include <memory>
#include <new>

#include "helper/crit_sec_lock.h"
#include "scope_guard.h"

namespace ZRHelper {

namespace {
constexpr DWORD kDestructorStopTimeout = 3000;
constexpr DWORD kAbandonedExitCode = 1;
// How often a stop that overran its bound looks at the thread itself while it waits for the
// worker to reach an abandonable call (a thread the system ended at process exit gives no signal).
constexpr DWORD kOverrunPollMs = 10;
}  // namespace

// What an object and its worker share. Each holds one reference; the last one frees it, so the
// worker may keep using it after its owner is gone. Its signals (started, entered an abandonable
// call, finished) go through a condition variable, no kernel object: the worker gives them on
// every call into application code, and under some systems each event operation is a round trip
// to a kernel server.
class CWorkerLink {
public:
    CWorkerLink()
        : m_refs(2), m_depth(0), m_appDepth(0), m_bStarted(false), m_bFinished(false), m_bAbandoned(false) {
        InitializeConditionVariable(&m_changed);
    }
    CWorkerLink(const CWorkerLink&) = delete;
    CWorkerLink& operator=(const CWorkerLink&) = delete;

    void Release() noexcept {
        if (m_refs.fetch_sub(1) == 1) delete this;
    }

    // Worker side: its first step, which Start waits for.
    void Started() {
        CCritSecLock lock(&m_lock);
        m_bStarted = true;
        WakeAllConditionVariable(&m_changed);
    }
    void Enter(bool application) {
        CCritSecLock lock(&m_lock);
        ++m_depth;
        if (application) ++m_appDepth;
        WakeAllConditionVariable(&m_changed);
    }
    // True when the worker was abandoned while it was inside.
    bool Leave(bool application) {
        CCritSecLock lock(&m_lock);
        if (m_depth > 0) --m_depth;
        if (application && m_appDepth > 0) --m_appDepth;
        return m_bAbandoned;
    }
    // Run has returned: from here the owner waits for the end instead of abandoning.
    void Finish() {
        CCritSecLock lock(&m_lock);
        m_bFinished = true;
        WakeAllConditionVariable(&m_changed);
    }

    // Owner side.
    void AwaitStarted() {
        CCritSecLock lock(&m_lock);
        while (!m_bStarted) SleepConditionVariableCS(&m_changed, m_lock.get(), INFINITE);
    }
    // Abandons the worker if it is inside an abandonable call, waiting up to `waitMs` for it to
    // enter one while it is in neither such a call nor past Run. Otherwise false, and `finished`
    // tells whether it has already left Run. `inApplication` tells an abandoned worker inside a
    // call into the application (at any depth) from one inside a system call only.
    bool AbandonIfInside(bool& finished, bool& inApplication, DWORD waitMs) noexcept {
        CCritSecLock lock(&m_lock);
        if (!m_bFinished && m_depth == 0) SleepConditionVariableCS(&m_changed, m_lock.get(), waitMs);
        finished = m_bFinished;
        if (m_bFinished || m_depth == 0) return false;
        m_bAbandoned = true;
        inApplication = m_appDepth > 0;
        return true;
    }

private:
    std::atomic<long> m_refs;
    CCriticalSection m_lock;
    CONDITION_VARIABLE m_changed;
    int m_depth;     // abandonable calls the worker is inside; guarded by m_lock, as is the rest
    int m_appDepth;  // of them, calls into the application
    bool m_bStarted;
    bool m_bFinished;
    bool m_bAbandoned;
};

// Unchecked: a missing event makes Start refuse.
CZRThreadBase::CZRThreadBase()
    : m_hStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hExitedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_bRanBefore(false), m_pLink(nullptr),
      m_dwStopAskedAt(0), m_bStopAsked(false) {}

CZRThreadBase::~CZRThreadBase() { Stop(kDestructorStopTimeout); }

bool CZRThreadBase::Start() {
    if (!m_hStopEvent || !m_hExitedEvent) return false;
    if (m_hThread) {
        // Refused while the worker runs; one that ended by itself is put to rest first.
        if (WaitForSingleObject(m_hExitedEvent.get(), 0) != WAIT_OBJECT_0) return false;
        Stop(kDestructorStopTimeout);
    }
    // The events are made unsignalled; only an earlier worker's may have been set.
    if (m_bRanBefore) {
        ResetEvent(m_hStopEvent.get());
        ResetEvent(m_hExitedEvent.get());
    }

    std::unique_ptr<CWorkerLink> link(new CWorkerLink);
    // The worker's own reference to the module, released by the worker once it has left the
    // module's code (FreeLibraryAndExitThread).
    CUniqueLibrary module;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadProc),
                            module.put())) {
        return false;
    }
    m_pLink = link.get();
    zrbase::CScopeGuard unsetLink([this] { m_pLink = nullptr; });
    // A throw means that no thread was made (the platform's thread creation can run out of memory).
    uintptr_t thread = _beginthreadex(nullptr, 0, &CZRThreadBase::ThreadProc, this, 0, nullptr);
    if (thread == 0) return false;
    // From here the link's references are m_pLink's and the worker's, and the module's is the
    // worker's.
    unsetLink.release();
    link.release();
    module.release();
    m_hThread.reset(reinterpret_cast<HANDLE>(thread));
    m_bRanBefore = true;
    m_bStopAsked = false;

    m_pLink->AwaitStarted();
    return true;
}

unsigned __stdcall CZRThreadBase::ThreadProc(void* param) {
    CZRThreadBase* self = static_cast<CZRThreadBase*>(param);
    // Start set both before creating this thread and waits for the started signal.
    CWorkerLink* link = self->m_pLink;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThreadProc), &module);
    link->Started();
    DWORD result = kAbandonedExitCode;
    try {
        result = self->Run();
        // Not abandoned: that happens only inside CallAbandonable, which would have thrown. From
        // here Stop waits for the end signal, so the object is still there for it.
        link->Finish();
        SetEvent(self->m_hExitedEvent.get());
    } catch (const CWorkerAbandoned&) {
        // The owner gave up on this worker and may be gone: nothing of it is touched.
    }
    link->Release();
    // Leaves the module's code and then drops the reference that kept the module loaded.
    FreeLibraryAndExitThread(module, result);
    return result;
}

void CZRThreadBase::RequestStop() noexcept {
    if (!m_bStopAsked) {
        m_dwStopAskedAt = GetTickCount();
        m_bStopAsked = true;
    }
    if (m_hStopEvent) SetEvent(m_hStopEvent.get());
}

void CZRThreadBase::Stop(DWORD timeout) noexcept {
    HANDLE thread = m_hThread.get();
    // No worker since the last Stop, whose last step cleared the end signal.
    if (thread == nullptr) return;
    RequestStop();
    // The bound counts from the first ask: workers asked to stop together (a teardown, the
    // reaper's queue) are then left together, not one bound after another.
    const DWORD spent = GetTickCount() - m_dwStopAskedAt;
    const DWORD left = spent >= timeout ? 0 : timeout - spent;
    // The thread's end or its end signal: at process exit on Windows the system has already
    // ended the thread without its last steps, and waiting for the signal alone would take the
    // whole bound.
    HANDLE ends[2] = {thread, m_hExitedEvent.get()};
    DWORD wait = WaitForMultipleObjects(2, ends, FALSE, left);
    bool inApplication = false;
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1 && AbandonOrAwaitEnd(thread, inApplication)) {
        OnAbandoned(inApplication);
    }
    m_hThread.reset();
    m_pLink->Release();
    m_pLink = nullptr;
    ResetEvent(m_hExitedEvent.get());
}

bool CZRThreadBase::AbandonOrAwaitEnd(HANDLE thread, bool& inApplication) noexcept {
    HANDLE ends[2] = {thread, m_hExitedEvent.get()};
    for (;;) {
        bool finished = false;
        // In prompt library code, or past Run: it reaches an abandonable call or its end soon.
        if (m_pLink->AbandonIfInside(finished, inApplication, kOverrunPollMs)) return true;
        if (finished) {
            WaitForMultipleObjects(2, ends, FALSE, INFINITE);
            return false;
        }
        // A failed wait leaves nothing better to do than to go on as if the thread had ended.
        if (WaitForMultipleObjects(2, ends, FALSE, 0) != WAIT_TIMEOUT) return false;
    }
}

CWorkerLink* CZRThreadBase::EnterAbandonable(CWorkerLink* link, bool application) {
    if (link != nullptr) link->Enter(application);
    return link;
}

void CZRThreadBase::LeaveAbandonable(CWorkerLink* link, bool application) {
    if (link != nullptr && link->Leave(application)) throw CWorkerAbandoned{};
}

void CZRThreadBase::LeaveAbandonableNoThrow(CWorkerLink* link, bool application) {
    if (link != nullptr) link->Leave(application);
}

bool CZRThreadBase::WaitForStop(DWORD timeout) {
    if (WaitForSingleObject(m_hStopEvent.get(), timeout) != WAIT_OBJECT_0) return false;
    ResetEvent(m_hStopEvent.get());
    return true;
}

HANDLE CZRThreadBase::WaitForEventOrStop(HANDLE hEvent, bool bReset) {
    if (!m_hStopEvent || hEvent == nullptr) return nullptr;
    // The stop event stands first, so it wins when both are signalled.
    HANDLE handles[2] = {m_hStopEvent.get(), hEvent};
    DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1) return nullptr;
    HANDLE fired = handles[wait - WAIT_OBJECT_0];
    if (bReset) ResetEvent(fired);
    return fired;
}

}  // namespace ZRHelper
