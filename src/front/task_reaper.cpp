#include "front/task_reaper.h"

#include "helper/crit_sec_lock.h"

CTaskReaper::CTaskReaper() : m_hIdle(nullptr), m_hThread(nullptr), m_bActive(false), m_bQuit(false) {
    InitializeCriticalSection(&m_lock);
    m_hIdle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CTaskReaper::~CTaskReaper() {
    Shutdown();
    if (m_hIdle != nullptr) CloseHandle(m_hIdle);
    DeleteCriticalSection(&m_lock);
}

void CTaskReaper::Hand(TaskList& tasks) {
    CCritSecLock lock(&m_lock);
    m_queue.splice(m_queue.end(), tasks);
    // A running thread takes them in its next turn; after Shutdown began, its last turn does.
    if (!m_bActive && !m_bQuit) StartThreadLocked();
}

void CTaskReaper::StartThreadLocked() {
    if (m_hIdle == nullptr) return;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadProc),
                            &module)) {
        return;
    }
    // The previous thread, if any, touches nothing of this object any more.
    if (m_hThread != nullptr) {
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    ResetEvent(m_hIdle);
    uintptr_t thread = 0;
    try {
        thread = _beginthreadex(nullptr, 0, &CTaskReaper::ThreadProc, this, 0, nullptr);
    } catch (...) {
        SetEvent(m_hIdle);
        FreeLibrary(module);
        throw;
    }
    if (thread == 0) {
        SetEvent(m_hIdle);
        FreeLibrary(module);
        return;
    }
    m_hThread = reinterpret_cast<HANDLE>(thread);
    m_bActive = true;
}

void CTaskReaper::Shutdown() {
    HANDLE thread = nullptr;
    {
        CCritSecLock lock(&m_lock);
        thread = m_hThread;
        m_hThread = nullptr;
        m_bQuit = true;
    }
    if (thread != nullptr) {
        HANDLE ends[2] = {m_hIdle, thread};
        WaitForMultipleObjects(2, ends, FALSE, INFINITE);
        CloseHandle(thread);
    }
    // Destroying a task may run callbacks that hand over more; take turns until none is left.
    // Entering the lock also waits for the thread to have left it.
    for (;;) {
        TaskList rest;
        {
            CCritSecLock lock(&m_lock);
            rest.splice(rest.end(), m_queue);
        }
        if (rest.empty()) return;
        rest.clear();
    }
}

unsigned __stdcall CTaskReaper::ThreadProc(void* param) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThreadProc), &module);
    static_cast<CTaskReaper*>(param)->ReapUntilEmpty();
    // Drops the reference that StartThreadLocked took, after leaving the module's code.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void CTaskReaper::ReapUntilEmpty() {
    for (;;) {
        TaskList batch;
        {
            CCritSecLock lock(&m_lock);
            if (m_queue.empty()) {
                m_bActive = false;
                SetEvent(m_hIdle);
                return;
            }
            batch.splice(batch.end(), m_queue);
        }
        // Each destruction stops its worker (bounded) outside every lock.
        batch.clear();
    }
}
