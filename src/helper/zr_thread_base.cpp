#include "zr_thread_base.h"

#include <new>

#include "helper/crit_sec_lock.h"

namespace ZRHelper {

namespace {
constexpr DWORD kDestructorStopTimeout = 3000;
constexpr DWORD kAbandonedExitCode = 1;

void CloseIfSet(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}
}  // namespace

// What an object and its worker share. Each holds one reference; the last one frees it, so the
// worker may keep using it after its owner is gone.
class CWorkerLink {
public:
    CWorkerLink() : m_refs(2), m_depth(0), m_bFinished(false), m_bAbandoned(false) {
        InitializeCriticalSection(&m_lock);
        m_hEntered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~CWorkerLink() {
        CloseIfSet(m_hEntered);
        DeleteCriticalSection(&m_lock);
    }
    CWorkerLink(const CWorkerLink&) = delete;
    CWorkerLink& operator=(const CWorkerLink&) = delete;

    bool Usable() const { return m_hEntered != nullptr; }
    void Release() {
        if (m_refs.fetch_sub(1) == 1) delete this;
    }

    // Worker side.
    void Enter() {
        CCritSecLock lock(&m_lock);
        ++m_depth;
        SetEvent(m_hEntered);
    }
    // True when the worker was abandoned while it was inside.
    bool Leave() {
        CCritSecLock lock(&m_lock);
        if (m_depth > 0) --m_depth;
        return m_bAbandoned;
    }
    // Run has returned: from here the owner waits for the end instead of abandoning.
    void Finish() {
        CCritSecLock lock(&m_lock);
        m_bFinished = true;
        SetEvent(m_hEntered);
    }

    // Owner side: abandons the worker if it is inside an abandonable call. Otherwise false, and
    // `finished` tells whether it has already left Run.
    bool AbandonIfInside(bool& finished) {
        CCritSecLock lock(&m_lock);
        finished = m_bFinished;
        if (m_bFinished || m_depth == 0) return false;
        m_bAbandoned = true;
        return true;
    }
    HANDLE Entered() const { return m_hEntered; }

private:
    std::atomic<long> m_refs;
    CRITICAL_SECTION m_lock;
    HANDLE m_hEntered;  // auto-reset: the worker entered an abandonable call or finished
    int m_depth;        // guarded by m_lock, as are the two flags
    bool m_bFinished;
    bool m_bAbandoned;
};

CZRThreadBase::CZRThreadBase()
    : m_hStopEvent(nullptr), m_hThread(nullptr), m_hStartedEvent(nullptr), m_hExitedEvent(nullptr),
      m_pLink(nullptr) {
    // Unchecked: a missing event makes Start refuse.
    m_hStartedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hExitedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CZRThreadBase::~CZRThreadBase() {
    Stop(kDestructorStopTimeout);
    CloseIfSet(m_hStartedEvent);
    CloseIfSet(m_hStopEvent);
    CloseIfSet(m_hExitedEvent);
}

bool CZRThreadBase::Start() {
    if (m_hStartedEvent == nullptr || m_hStopEvent == nullptr || m_hExitedEvent == nullptr) return false;
    if (m_hThread.load() != nullptr) {
        // Refused while the worker runs; one that ended by itself is put to rest first.
        if (WaitForSingleObject(m_hExitedEvent, 0) != WAIT_OBJECT_0) return false;
        Stop(kDestructorStopTimeout);
    }
    ResetEvent(m_hStartedEvent);
    ResetEvent(m_hStopEvent);
    ResetEvent(m_hExitedEvent);

    CWorkerLink* link = new CWorkerLink;
    if (!link->Usable()) {
        delete link;
        return false;
    }
    // The worker's own reference to the module, released by the worker once it has left the
    // module's code (FreeLibraryAndExitThread).
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadProc),
                            &module)) {
        delete link;
        return false;
    }
    m_pLink = link;
    uintptr_t thread = 0;
    try {
        thread = _beginthreadex(nullptr, 0, &CZRThreadBase::ThreadProc, this, 0, nullptr);
    } catch (...) {
        // No thread was made (the platform's thread creation can run out of memory).
        m_pLink = nullptr;
        delete link;
        FreeLibrary(module);
        throw;
    }
    if (thread == 0) {
        m_pLink = nullptr;
        delete link;
        FreeLibrary(module);
        return false;
    }
    m_hThread.store(reinterpret_cast<HANDLE>(thread));

    DWORD wait = WaitForSingleObject(m_hStartedEvent, INFINITE);
    ResetEvent(m_hStartedEvent);
    return wait == WAIT_OBJECT_0;
}

unsigned __stdcall CZRThreadBase::ThreadProc(void* param) {
    CZRThreadBase* self = static_cast<CZRThreadBase*>(param);
    // Start set both before creating this thread and waits for the started signal.
    CWorkerLink* link = self->m_pLink;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThreadProc), &module);
    SetEvent(self->m_hStartedEvent);
    DWORD result = kAbandonedExitCode;
    try {
        result = self->Run();
        // Not abandoned: that happens only inside CallAbandonable, which would have thrown. From
        // here Stop waits for the end signal, so the object is still there for it.
        link->Finish();
        SetEvent(self->m_hExitedEvent);
    } catch (const CWorkerAbandoned&) {
        // The owner gave up on this worker and may be gone: nothing of it is touched.
    }
    link->Release();
    // Leaves the module's code and then drops the reference that kept the module loaded.
    FreeLibraryAndExitThread(module, result);
    return result;
}

void CZRThreadBase::Stop(DWORD timeout) {
    HANDLE thread = m_hThread.load();
    if (thread == nullptr) {
        ResetEvent(m_hExitedEvent);
        return;
    }
    SetEvent(m_hStopEvent);
    // The thread's end or its end signal: at process exit on Windows the system has already
    // ended the thread without its last steps, and waiting for the signal alone would take the
    // whole bound.
    HANDLE ends[2] = {thread, m_hExitedEvent};
    DWORD wait = WaitForMultipleObjects(2, ends, FALSE, timeout);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1 && AbandonOrAwaitEnd(thread)) OnAbandoned();
    CloseHandle(thread);
    m_hThread.store(nullptr);
    m_pLink->Release();
    m_pLink = nullptr;
    ResetEvent(m_hExitedEvent);
}

bool CZRThreadBase::AbandonOrAwaitEnd(HANDLE thread) {
    HANDLE signals[3] = {thread, m_hExitedEvent, m_pLink->Entered()};
    for (;;) {
        bool finished = false;
        if (m_pLink->AbandonIfInside(finished)) return true;
        // In prompt library code, or past Run: it reaches an abandonable call or its end soon.
        DWORD wait = WaitForMultipleObjects(finished ? 2 : 3, signals, FALSE, INFINITE);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_OBJECT_0 + 1) return false;
        if (wait != WAIT_OBJECT_0 + 2) return false;  // a failed wait: nothing better to do
    }
}

CWorkerLink* CZRThreadBase::EnterAbandonable(CWorkerLink* link) {
    if (link != nullptr) link->Enter();
    return link;
}

void CZRThreadBase::LeaveAbandonable(CWorkerLink* link) {
    if (link != nullptr && link->Leave()) throw CWorkerAbandoned{};
}

void CZRThreadBase::LeaveAbandonableNoThrow(CWorkerLink* link) {
    if (link != nullptr) link->Leave();
}

bool CZRThreadBase::WaitForStop(DWORD timeout) {
    if (WaitForSingleObject(m_hStopEvent, timeout) != WAIT_OBJECT_0) return false;
    ResetEvent(m_hStopEvent);
    return true;
}

HANDLE CZRThreadBase::WaitForEventOrStop(HANDLE hEvent, bool bReset) {
    if (m_hStopEvent == nullptr || hEvent == nullptr) return nullptr;
    // The stop event stands first, so it wins when both are signalled.
    HANDLE handles[2] = {m_hStopEvent, hEvent};
    DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1) return nullptr;
    HANDLE fired = handles[wait - WAIT_OBJECT_0];
    if (bReset) ResetEvent(fired);
    return fired;
}

}  // namespace ZRHelper
